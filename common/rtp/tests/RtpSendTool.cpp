// SPDX-License-Identifier: GPL-3.0-or-later
// rtp_send_tool FILE PORT COLUMNS ROWS LOSS SEED: sends the Annex B stream
// in FILE to 127.0.0.1 as RTP (PORT), with column FEC on PORT + 2 and row
// FEC on PORT + 4, leaving out media packets at random with probability
// LOSS. The seed is SEED or the first one after it whose losses the FEC can
// all repair, so that a receiver's output can be compared byte for byte.
// Test tool: Linux sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "RtpTestSupport.h"

namespace {

bool Send(int fd, uint16_t port, const Packet& p) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(p.size());
}

// The first seed from seed on whose losses the stream's FEC repairs (of
// 1000 tried; else the last, whose losses then show).
uint32_t RepairableSeed(const PacketStream& stream, double loss, uint32_t seed,
                        std::set<size_t>& lost) {
    std::vector<FecHeader> fec;
    for (const std::vector<Packet>* group : {&stream.rows, &stream.columns}) {
        for (const Packet& p : *group) {
            FecView view;
            if (ParseFec(p.data(), p.size(), view)) {
                fec.push_back(view.fec);
            }
        }
    }
    for (const uint32_t last = seed + 1000; seed != last; ++seed) {
        lost = RandomLoss(stream.media.size(), loss, seed);
        std::set<uint16_t> sequences;
        for (size_t i : lost) {
            sequences.insert(static_cast<uint16_t>(stream.media[i][2] << 8 | stream.media[i][3]));
        }
        if (RepairableByPeeling(sequences, fec)) {
            return seed;
        }
    }
    std::fprintf(stderr, "rtp_send_tool: no repairable seed in 1000; sending the last\n");
    return seed - 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: rtp_send_tool FILE PORT COLUMNS ROWS LOSS SEED\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
    const PacketStream stream =
        MakePacketStream(AccessUnitsOf(bytes), 60000, std::atoi(argv[3]), std::atoi(argv[4]), 0);
    std::set<size_t> lost;
    const uint32_t seed =
        RepairableSeed(stream, std::atof(argv[5]), static_cast<uint32_t>(std::atoi(argv[6])), lost);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    size_t row = 0, column = 0;
    for (size_t i = 0; i < stream.media.size(); ++i) {
        bool sent = lost.count(i) != 0 || Send(fd, port, stream.media[i]);
        for (; row < stream.rows.size() && stream.rowAfter[row] == i; ++row) {
            sent = Send(fd, port + kRowFecPortOffset, stream.rows[row]) && sent;
        }
        for (; column < stream.columns.size() && stream.columnAfter[column] == i; ++column) {
            sent = Send(fd, port + kColumnFecPortOffset, stream.columns[column]) && sent;
        }
        if (!sent) {
            std::perror("rtp_send_tool: sendto");
            return 1;
        }
        // Paced so that the receiver's socket buffer never overflows.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    close(fd);
    std::printf(
        "rtp_send_tool: seed %u: left out %zu of %zu media packets (%.1f %%), sent %zu "
        "row and %zu column FEC packets\n",
        seed, lost.size(), stream.media.size(), 100.0 * lost.size() / stream.media.size(),
        stream.rows.size(), stream.columns.size());
    return 0;
}
