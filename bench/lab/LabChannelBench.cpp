// SPDX-License-Identifier: GPL-3.0-or-later
// The lab channel against the plain socket on loopback: one writer thread
// sends stream-protocol messages (WriteFrame over a Link), one reader reads
// them (ReadFrameWith); the ratio is the channel's rate over the plain
// socket's, measured in the same run. A third variant writes each header
// in a record of its own, to show what joining it to its payload saves.
// Then full handshakes per second (TLS and the lab's proof), one at a time.
//
//   lab_channel_bench [seconds-per-run]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LabTestSupport.h"
#include "lab/Link.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Variant { Plain, Secure, HeaderApart };

// Header and payload as two sends: two records where the channel would
// make one.
bool WriteApart(Link link, const std::vector<uint8_t>& payload) {
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, static_cast<uint8_t>(MessageType::VideoData),
                                static_cast<uint32_t>(payload.size())},
                    header);
    return SendAll(link, header, sizeof(header)) && SendAll(link, payload.data(), payload.size());
}

struct Rate {
    double messagesPerSecond = 0;
    double megabytesPerSecond = 0;
};

// Messages of payloadBytes for about seconds; the reader counts them.
Rate Measure(Variant variant, size_t payloadBytes, double seconds, std::string& why) {
    TestLab lab;
    LoopbackConnection connection;
    Link writer(connection.client), reader(connection.server);
    HandshakeResult ends;
    if (variant != Variant::Plain) {
        if (!lab.ok) {
            why = lab.why;
            return {};
        }
        ends = ShakeHands(connection, *lab.identity, lab.key, lab.key);
        if (ends.server != LabHandshakeEnd::Done || ends.client != LabHandshakeEnd::Done) {
            why = ends.serverWhy + ends.clientWhy;
            return {};
        }
        writer.secure = ends.clientChannel.get();
        reader.secure = ends.serverChannel.get();
    }
    std::vector<uint8_t> payload(payloadBytes, 0x47);
    const auto stopAt = Clock::now() + std::chrono::duration<double>(seconds);
    std::thread send([&] {
        while (Clock::now() < stopAt) {
            for (int i = 0; i < 16; ++i) {
                bool ok = variant == Variant::HeaderApart
                              ? WriteApart(writer, payload)
                              : WriteFrame(writer, static_cast<uint8_t>(MessageType::VideoData),
                                           payload.data(), static_cast<uint32_t>(payload.size()));
                if (!ok)
                    return;
            }
        }
        uint8_t end = static_cast<uint8_t>(MessageType::ShareIdle);
        WriteFrame(writer, end, nullptr, 0);
    });
    PayloadBudget budget;
    FrameReadOptions options;
    options.budget = &budget;
    const auto start = Clock::now();
    uint64_t messages = 0;
    uint8_t type = 0;
    std::vector<uint8_t> got;
    while (ReadFrameWith(reader, options, type, got) == FrameReadEnd::Message &&
           type == static_cast<uint8_t>(MessageType::VideoData))
        ++messages;
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    send.join();
    return {messages / took, messages * double(payloadBytes) / took / 1e6};
}

double HandshakesPerSecond(double seconds, std::string& why) {
    TestLab lab;
    if (!lab.ok) {
        why = lab.why;
        return 0;
    }
    const auto start = Clock::now();
    int done = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        LoopbackConnection connection;
        HandshakeResult ends = ShakeHands(connection, *lab.identity, lab.key, lab.key);
        if (ends.server != LabHandshakeEnd::Done || ends.client != LabHandshakeEnd::Done) {
            why = ends.serverWhy + ends.clientWhy;
            return 0;
        }
        ++done;
    }
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

void PrintLoad() {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f, %.2f, %.2f (%u cores)\n", load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (seconds <= 0)
        seconds = 2.0;
    PrintLoad();
    std::printf("%10s %14s %14s %8s %16s %8s\n", "payload", "plain MB/s", "channel MB/s", "ratio",
                "header apart", "ratio");
    for (size_t bytes :
         {size_t{64}, size_t{1400}, size_t{16 * 1024}, size_t{100'000}, size_t{1'000'000}}) {
        std::string why;
        Rate plain = Measure(Variant::Plain, bytes, seconds, why);
        Rate secure = Measure(Variant::Secure, bytes, seconds, why);
        Rate apart = Measure(Variant::HeaderApart, bytes, seconds, why);
        if (!why.empty()) {
            std::fprintf(stderr, "lab_channel_bench: %s\n", why.c_str());
            return 1;
        }
        std::printf("%10zu %14.1f %14.1f %8.2f %16.1f %8.2f\n", bytes, plain.megabytesPerSecond,
                    secure.megabytesPerSecond, secure.megabytesPerSecond / plain.megabytesPerSecond,
                    apart.megabytesPerSecond, apart.megabytesPerSecond / plain.megabytesPerSecond);
    }
    std::string why;
    double handshakes = HandshakesPerSecond(seconds, why);
    if (handshakes == 0) {
        std::fprintf(stderr, "lab_channel_bench: %s\n", why.c_str());
        return 1;
    }
    std::printf("full handshakes (TLS and proof, one at a time): %.0f per second\n", handshakes);
    PrintLoad();
    return 0;
}
