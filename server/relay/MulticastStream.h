// SPDX-License-Identifier: GPL-3.0-or-later
// The room's one multicast stream: each access unit of the presenter is
// packetized once (RFC 6184), protected by SMPTE 2022-1 FEC and sent to the
// group, so the server's link carries the video once whatever the number of
// viewers that take it from there. The sender's history answers NACKs. All
// of it is guarded by the hub mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lab/GroupCipher.h"
#include "protocol/MulticastMessages.h"
#include "rtp/Fec2022.h"
#include "rtp/H264Packetizer.h"
#include "rtp/SendHistory.h"

// The media port when --multicast names only a group; the FEC ports are
// this + 2 and + 4, clear of the fixed TCP and HTTP ports 9520-9523.
constexpr uint16_t kMulticastPort = 9524;
// How often the group hears the pictures' size while a share lasts, so a
// still picture is not taken for a stopped stream.
constexpr int64_t kSignOfLifeIntervalNs = 250'000'000;

struct MulticastStream {
    bool enabled = false;
    uint32_t group = 0;  // host order
    uint16_t port = 0;
    int fd = -1;
    RtpSenderState rtp;
    FecEncoder fec;
    SendHistory history;
    int64_t shareStartNs = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint64_t datagramsSent = 0;
    uint64_t bytesSent = 0;
    std::string lastFailure;         // the last send failure, logged once
    std::vector<uint8_t> lastMedia;  // the last media datagram as sent
    bool lastMediaRepeated = false;
    // A locked lab's stream: SRTP under a group key made for every share
    // and offered over the TLS connections only. Without a key (the
    // generator or the cipher failed) the share is not sent to the group.
    bool locked = false;
    std::vector<uint8_t> key;
    GroupCipherPtr cipher;
};

// Whether this share goes to the group: always in an open lab, with a key
// in a locked one.
bool MulticastUsable(const MulticastStream& stream);

// What the room's retransmissions may take of the server's link together:
// 3 MB/s (a quarter of a 100 Mbit/s link), in bursts of 600 kB; the
// history's own bucket keeps it. Each viewer has a bucket of its own too.
constexpr int64_t kRoomRetransmitBytesPerSecond = 3000 * 1000;
constexpr int64_t kRoomRetransmitBurstBytes = 600 * 1000;

// A viewer's own share of retransmissions: a token bucket like the
// history's, so that one viewer's NACKs cannot use up the others'.
struct RetransmitBudget {
    int64_t budget = kRetransmitBurstBytes;
    int64_t budgetTime = 0;
    bool started = false;
};

// "GROUP" or "GROUP:PORT", GROUP within 239.0.0.0/8; false with why.
bool ParseMulticastTarget(const std::string& text, uint32_t& group, uint16_t& port,
                          std::string& why);

// Opens the sending socket (TTL 1, out of the route's interface for the
// group). False with why when it cannot.
bool StartMulticast(MulticastStream& stream, uint32_t group, uint16_t port, std::string& why);

// A new share: a new SSRC, sequence numbers, FEC matrix and history.
void BeginMulticastShare(MulticastStream& stream, int64_t nowNs);

MulticastOffer CurrentOffer(const MulticastStream& stream);

// One VideoData payload (video header, then the Annex B unit) to the group.
void SendToGroup(MulticastStream& stream, const uint8_t* payload, size_t size, int64_t nowNs);

// The size packet, the stream's sign of life.
void SendSignOfLife(MulticastStream& stream);

// The retransmissions one viewer's NACK (a Nack payload) is answered with,
// within its budget and the history's.
std::vector<std::vector<uint8_t>> AnswerViewerNack(MulticastStream& stream,
                                                   RetransmitBudget& budget, const uint8_t* payload,
                                                   size_t size, int64_t nowNs);
