// SPDX-License-Identifier: GPL-3.0-or-later
// A viewer without a window: the Client's network thread (discovery, TCP,
// the multicast group) and its decode queue, whose pictures are printed as
// "V <hash> <keyframe> <from group> <ms>" lines instead of decoded; every 200 ms
// an "S" line with the group's counts. Runs for argv[1] seconds.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "RoomSupport.h"
#include "core/ClientLab.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "core/GroupView.h"
#include "core/NetworkThread.h"
#include "core/ServerAddress.h"
#include "net/Sockets.h"

namespace {

void PrintCounts() {
    GroupViewCounts c = GroupViewTotals();
    std::printf("S units=%" PRIu64 " recovered=%" PRIu64 " retransmitted=%" PRIu64 " lost=%" PRIu64
                " keyframeRequests=%" PRIu64 " switches=%" PRIu64 " tcpPassedBy=%" PRIu64
                " refused=%" PRIu64 " group=%d connected=%d\n",
                c.units, c.recovered, c.retransmitted, c.lost, c.keyframeRequests, c.switches,
                c.tcpPassedBy, c.refused, VideoFromGroup() ? 1 : 0, clientState.connected ? 1 : 0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (!StartSockets())
        return 1;
    // Locked when $VANTREL_LAB_KEY names the lab's key, as the Client finds it.
    clientState.lab = ChooseClientLab("", ProgramFolder());
    std::thread(NetworkThread).detach();
    const int64_t end = MonotonicNs() + seconds * 1'000'000'000;
    int64_t nextCounts = 0;
    while (MonotonicNs() < end) {
        std::shared_ptr<const VideoPacket> packet;
        bool last = false;
        if (WaitForVideoPacket(packet, last) == PacketWait::Packet) {
            std::printf("V %016" PRIx64 " %d %d %" PRId64 "\n", PictureHash(packet->data),
                        packet->keyframe ? 1 : 0, packet->fromGroup ? 1 : 0,
                        MonotonicNs() / 1'000'000);
            std::fflush(stdout);
        }
        if (MonotonicNs() >= nextCounts) {
            PrintCounts();
            nextCounts = MonotonicNs() + 200'000'000;
        }
    }
    PrintCounts();
    std::_Exit(0);  // the network thread may be blocked on the server
}
