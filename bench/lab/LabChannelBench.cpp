// SPDX-License-Identifier: GPL-3.0-or-later
// The lab channel against the plain socket on loopback: one writer thread
// sends stream-protocol messages (WriteFrame over a Link) to one or to many
// readers in turn, as the relay's senders do, and a reader thread per
// connection reads them (ReadFrameWith). The ratio is the channel's rate over
// the plain socket's, both measured in the same run, best of three
// alternating runs each. A third variant writes each header in a record of
// its own, to show what joining it to its payload saves. Then full
// handshakes per second (TLS and the lab's proof), one at a time.
//
//   lab_channel_bench [seconds-per-run]
//   lab_channel_bench seconds readers bytes   (the channel alone, one run: for a profiler)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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

// One connection, plain or locked, and its two Links.
struct Connection {
    LoopbackConnection sockets;
    HandshakeResult ends;
    Link writer{sockets.client};
    Link reader{sockets.server};
    bool Open(Variant variant, const TestLab& lab, std::string& why) {
        if (variant == Variant::Plain)
            return true;
        ends = ShakeHands(sockets, *lab.identity, lab.key, lab.key);
        if (ends.server != LabHandshakeEnd::Done || ends.client != LabHandshakeEnd::Done) {
            why = ends.serverWhy + ends.clientWhy;
            return false;
        }
        writer.secure = ends.clientChannel.get();
        reader.secure = ends.serverChannel.get();
        return true;
    }
};

// Payload megabytes per second delivered to all readers together: messages
// of payloadBytes to every reader in turn for about seconds.
double Measure(const TestLab& lab, Variant variant, size_t payloadBytes, int readers,
               double seconds, std::string& why) {
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < readers; ++i) {
        connections.push_back(std::make_unique<Connection>());
        if (!connections.back()->Open(variant, lab, why))
            return 0;
    }
    std::vector<uint8_t> payload(payloadBytes, 0x47);
    const uint8_t video = static_cast<uint8_t>(MessageType::VideoData);
    std::vector<uint64_t> counts(connections.size());
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (size_t i = 0; i < connections.size(); ++i) {
        threads.emplace_back([&, i] {
            PayloadBudget budget;
            FrameReadOptions options;
            options.budget = &budget;
            uint8_t type = 0;
            std::vector<uint8_t> got;
            while (ReadFrameWith(connections[i]->reader, options, type, got) ==
                       FrameReadEnd::Message &&
                   type == video)
                ++counts[i];
        });
    }
    const auto stopAt = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < stopAt) {
        for (auto& c : connections) {
            bool ok = variant == Variant::HeaderApart
                          ? WriteApart(c->writer, payload)
                          : WriteFrame(c->writer, video, payload.data(),
                                       static_cast<uint32_t>(payload.size()));
            if (!ok) {
                why = "a write failed";
                return 0;
            }
        }
    }
    for (auto& c : connections)
        WriteFrame(c->writer, static_cast<uint8_t>(MessageType::ShareIdle), nullptr, 0);
    for (auto& t : threads)
        t.join();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t messages = 0;
    for (uint64_t n : counts)
        messages += n;
    return messages * double(payloadBytes) / took / 1e6;
}

double HandshakesPerSecond(const TestLab& lab, double seconds, std::string& why) {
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

void PrintLoad(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f, %.2f, %.2f (%u cores)\n", when, load[0], load[1],
                    load[2], std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::printf(
            "usage: %s [seconds-per-run]  (default 1)\n"
            "       %s seconds readers bytes  (the channel alone, one run)\n",
            argv[0], argv[0]);
        return 0;
    }
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (seconds <= 0)
        seconds = 1.0;
    TestLab lab;
    if (!lab.ok) {
        std::fprintf(stderr, "lab_channel_bench: %s\n", lab.why.c_str());
        return 1;
    }
    if (argc == 4) {
        std::string why;
        double rate = Measure(lab, Variant::Secure, std::strtoul(argv[3], nullptr, 10),
                              std::atoi(argv[2]), seconds, why);
        std::printf("channel: %.1f MB/s%s%s\n", rate, why.empty() ? "" : ", ", why.c_str());
        return why.empty() ? 0 : 1;
    }
    PrintLoad("before");
    std::printf("%8s %8s %12s %13s %7s %13s %7s\n", "readers", "payload", "plain MB/s",
                "channel MB/s", "ratio", "header apart", "ratio");
    struct Run {
        int readers;
        size_t bytes;
    };
    for (Run run : {Run{1, 64}, Run{1, 1400}, Run{1, 16 * 1024}, Run{1, 100'000}, Run{1, 1'000'000},
                    Run{20, 100'000}}) {
        std::string why;
        double best[3] = {};
        for (int round = 0; round < 3; ++round) {
            for (Variant v : {Variant::Plain, Variant::Secure, Variant::HeaderApart}) {
                double rate = Measure(lab, v, run.bytes, run.readers, seconds, why);
                if (!why.empty()) {
                    std::fprintf(stderr, "lab_channel_bench: %s\n", why.c_str());
                    return 1;
                }
                best[int(v)] = std::max(best[int(v)], rate);
            }
        }
        std::printf("%8d %8zu %12.1f %13.1f %7.2f %13.1f %7.2f\n", run.readers, run.bytes, best[0],
                    best[1], best[1] / best[0], best[2], best[2] / best[0]);
        std::fflush(stdout);
    }
    std::string why;
    double handshakes = HandshakesPerSecond(lab, seconds, why);
    if (handshakes == 0) {
        std::fprintf(stderr, "lab_channel_bench: %s\n", why.c_str());
        return 1;
    }
    std::printf(
        "full handshakes (TLS and proof, both ends in this process, one at a time): "
        "%.0f per second\n",
        handshakes);
    PrintLoad("after");
    return 0;
}
