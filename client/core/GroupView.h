// SPDX-License-Identifier: GPL-3.0-or-later
// Viewing the share from the room's multicast group. On a MulticastOffer a
// thread joins the group on the interface of the server connection and
// feeds an RtpReceiver; from the group's first keyframe on, its access
// units go to the decode queue and the server is told to send no more TCP
// video. When the group is silent for 2 s the viewer says so and takes the
// TCP video again; a later keyframe from the group brings it back. Lost
// packets are asked for over TCP (Nack) and come back as Retransmission.
#pragma once

#include <cstdint>
#include <vector>

// The group falls silent for this long: back to TCP.
constexpr int64_t kGroupSilenceNs = 2'000'000'000;

// Network thread: a MulticastOffer payload; a malformed one is ignored.
void TakeMulticastOffer(const std::vector<uint8_t>& payload, int serverSocket);
// Network thread: a Retransmission payload, for the receiving thread.
void TakeRetransmission(const std::vector<uint8_t>& payload);
// Leaves the group (share over, connection lost, presenting); waits for the
// thread to end.
void StopGroupView();
// True while the pictures come from the group: TCP VideoData is then
// passed by (and counted).
bool PassTcpVideoBy();
// Network thread: the size of the share's pictures as the TCP video says,
// for a group keyframe whose size packet was lost.
void NoteTcpPictureSize(uint16_t width, uint16_t height);
bool VideoFromGroup();

// What the group brought so far, for tests and logs.
struct GroupViewCounts {
    uint64_t units = 0;          // access units handed to the decode queue
    uint64_t recovered = 0;      // packets rebuilt from FEC
    uint64_t retransmitted = 0;  // packets that came back over TCP
    uint64_t lost = 0;           // packets given up
    uint64_t keyframeRequests = 0;
    uint64_t switches = 0;     // times it took the video from the group
    uint64_t refused = 0;      // datagrams not sealed under the share's key
    uint64_t tcpPassedBy = 0;  // TCP VideoData that came while on the group
};
GroupViewCounts GroupViewTotals();
