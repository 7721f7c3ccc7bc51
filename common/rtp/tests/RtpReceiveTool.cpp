// SPDX-License-Identifier: GPL-3.0-or-later
// rtp_receive_tool PORT LOSS SEED OUT [REFERENCE]: takes an RTP H.264 stream
// on 127.0.0.1 PORT with column FEC on PORT + 2 and row FEC on PORT + 4
// until 2 s pass without a datagram, then runs it through the receiver in
// the order and at the times it came, leaving out media packets at random
// with probability LOSS (the seed is SEED or the first one after it whose
// losses the FEC packets that came can all repair). Writes the access units
// to OUT and, given REFERENCE (the Annex B stream sent), compares their NAL
// units with it, delimiters left aside. Exit 0 when every loss was
// repaired and the units match. Test tool: Linux sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "RtpTestSupport.h"

namespace {

struct Arrival {
    int channel = 0;  // 0 media, 1 column FEC, 2 row FEC
    int64_t timeNs = 0;
    Packet bytes;
};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool BindAll(uint16_t port, pollfd (&fds)[3]) {
    const uint16_t offsets[3] = {0, kColumnFecPortOffset, kRowFecPortOffset};
    for (int i = 0; i < 3; ++i) {
        fds[i].fd = socket(AF_INET, SOCK_DGRAM, 0);
        fds[i].events = POLLIN;
        // Room for a keyframe's burst on a busy machine (beyond rmem_max when
        // allowed to).
        const int size = 4 << 20;
        if (setsockopt(fds[i].fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            setsockopt(fds[i].fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port + offsets[i]));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fds[i].fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            std::perror("rtp_receive_tool: bind");
            return false;
        }
    }
    return true;
}

// Everything that comes until 2 s of silence after the first datagram, or
// 120 s of none at all.
std::vector<Arrival> Collect(pollfd (&fds)[3]) {
    std::vector<Arrival> arrivals;
    const int64_t giveUp = NowNs() + 120'000'000'000;
    while (NowNs() < giveUp) {
        if (poll(fds, 3, arrivals.empty() ? 1000 : 2000) == 0 && !arrivals.empty()) {
            break;
        }
        // Media first, all of it, so that FEC does not rebuild packets that
        // are merely still queued.
        for (int i = 0; i < 3; ++i) {
            while (fds[i].revents & POLLIN) {
                Packet buffer(65536);
                const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n <= 0) {
                    break;
                }
                buffer.resize(static_cast<size_t>(n));
                arrivals.push_back({i, NowNs(), std::move(buffer)});
            }
        }
    }
    return arrivals;
}

std::set<size_t> ChooseLoss(const std::vector<Arrival>& arrivals, double loss, uint32_t& seed) {
    std::vector<FecHeader> fec;
    std::vector<size_t> media;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        FecView view;
        if (arrivals[i].channel == 0) {
            media.push_back(i);
        } else if (ParseFec(arrivals[i].bytes.data(), arrivals[i].bytes.size(), view)) {
            fec.push_back(view.fec);
        }
    }
    std::set<size_t> lost;
    for (const uint32_t last = seed + 1000; seed != last; ++seed) {
        lost.clear();
        std::set<uint16_t> sequences;
        for (size_t k : RandomLoss(media.size(), loss, seed)) {
            const Packet& p = arrivals[media[k]].bytes;
            lost.insert(media[k]);
            sequences.insert(static_cast<uint16_t>(p[2] << 8 | p[3]));
        }
        if (RepairableByPeeling(sequences, fec)) {
            return lost;
        }
    }
    std::fprintf(stderr, "rtp_receive_tool: no repairable seed in 1000; using the last\n");
    seed -= 1;
    return lost;
}

std::vector<Packet> NalsWithoutDelimiters(const std::vector<uint8_t>& annexB) {
    std::vector<Packet> nals;
    for (Packet& nal : NalUnits(annexB)) {
        if ((nal[0] & 0x1F) != 9) {
            nals.push_back(std::move(nal));
        }
    }
    return nals;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: rtp_receive_tool PORT LOSS SEED OUT [REFERENCE]\n");
        return 2;
    }
    pollfd fds[3];
    if (!BindAll(static_cast<uint16_t>(std::atoi(argv[1])), fds)) {
        return 1;
    }
    std::printf("rtp_receive_tool: listening\n");
    std::fflush(stdout);
    const std::vector<Arrival> arrivals = Collect(fds);
    uint32_t seed = static_cast<uint32_t>(std::atoi(argv[3]));
    const std::set<size_t> lost = ChooseLoss(arrivals, std::atof(argv[2]), seed);
    RtpReceiver receiver;
    // GStreamer's encoder spreads each matrix's column packets over the
    // next matrix: at this stream's rate a repair may come 0.6 s late.
    receiver.times.lossDeadlineNs = 1'500'000'000;
    // The stream's first packet, as an offer would name it: a receiver
    // cannot tell a lost first packet from none.
    for (const Arrival& a : arrivals) {
        if (a.channel == 0 && a.bytes.size() >= 4) {
            receiver.startKnown = true;
            receiver.startSequence = static_cast<uint16_t>(a.bytes[2] << 8 | a.bytes[3]);
            break;
        }
    }
    for (size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        if (a.channel == 0 && lost.count(i) == 0) {
            ReceiveMedia(receiver, a.bytes.data(), a.bytes.size(), a.timeNs);
        } else if (a.channel != 0) {
            ReceiveFec(receiver, a.bytes.data(), a.bytes.size(), a.timeNs);
        }
    }
    PollReceiver(receiver, NowNs() + receiver.times.lossDeadlineNs);
    std::vector<uint8_t> out;
    for (const AccessUnit& unit : receiver.units) {
        out.insert(out.end(), unit.data.begin(), unit.data.end());
    }
    std::ofstream(argv[4], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    const RtpReceiverStats& s = receiver.stats;
    std::printf(
        "rtp_receive_tool: seed %u: %zu datagrams, left out %zu, recovered %llu, lost %llu, "
        "%zu units (%llu dropped, %llu before the first keyframe), %llu malformed\n",
        seed, arrivals.size(), lost.size(), static_cast<unsigned long long>(s.recovered),
        static_cast<unsigned long long>(s.lost), receiver.units.size(),
        static_cast<unsigned long long>(s.droppedUnits),
        static_cast<unsigned long long>(s.skippedUnits),
        static_cast<unsigned long long>(s.malformed));
    bool good = !receiver.units.empty() && s.lost == 0 && s.recovered >= lost.size();
    if (argc == 6) {
        std::ifstream file(argv[5], std::ios::binary);
        const std::vector<uint8_t> reference{std::istreambuf_iterator<char>(file),
                                             std::istreambuf_iterator<char>()};
        const bool same = NalsWithoutDelimiters(out) == NalsWithoutDelimiters(reference);
        std::printf("rtp_receive_tool: NAL units %s the reference's\n",
                    same ? "are the same as" : "DIFFER from");
        good = good && same;
    }
    return good ? 0 : 1;
}
