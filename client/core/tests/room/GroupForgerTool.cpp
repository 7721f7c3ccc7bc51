// SPDX-License-Identifier: GPL-3.0-or-later
// Another source on the room's group: plain RTP datagrams to argv[1]
// (GROUP:PORT) on the media port and both FEC ports, every 20 ms for
// argv[2] seconds, as a machine that never had the share's key would send.
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/Multicast.h"

int main(int argc, char** argv) {
    if (argc < 3 || !StartSockets())
        return 2;
    const std::string target = argv[1];
    const size_t colon = target.find(':');
    in_addr group{};
    if (colon == std::string::npos ||
        ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &group) != 1)
        return 2;
    const auto port = static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1));
    int fd = OpenGroupSender(0, false);
    if (fd < 0)
        return 3;
    std::vector<uint8_t> packet(200, 0x41);
    packet[0] = 0x80;
    packet[1] = 0x80 | 96;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    for (uint16_t sequence = 0; std::chrono::steady_clock::now() < end; ++sequence) {
        packet[2] = static_cast<uint8_t>(sequence >> 8);
        packet[3] = static_cast<uint8_t>(sequence);
        packet[8 + sequence % 4] ^= 0x5A;  // SSRCs of its own, varied
        for (uint16_t offset : {0, 2, 4})
            SendDatagram(fd, packet.data(), packet.size(),
                         IPv4Address(ntohl(group.s_addr), static_cast<uint16_t>(port + offset)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its own pace
    }
    return 0;
}
