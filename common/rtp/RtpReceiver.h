// SPDX-License-Identifier: GPL-3.0-or-later
// One viewer's receiving end of a multicast stream: media packets in any
// order (duplicates dropped) and the row and column FEC packets go in; whole
// Annex B access units come out in order, starting at a keyframe. A gap that
// FEC cannot fill is listed for a NACK after a short wait, and given up
// after the NACK deadline: the unit it breaks is dropped, the units after it
// wait for the next keyframe, and keyframeWanted is set. No sockets and no
// clock of its own: the caller passes the monotonic time in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "rtp/Fec2022.h"
#include "rtp/H264Depacketizer.h"

constexpr int64_t kKnownStartWindow = 64;

struct RtpReceiverTimes {
    int64_t fecWaitNs = 30'000'000;  // a gap waits this long for FEC before its NACK
    // Then this long (from the gap) for a retransmission: it comes over the
    // viewer's TCP connection, where a segment lost on the way is sent again
    // after at least 200 ms.
    int64_t lossDeadlineNs = 500'000'000;
    size_t maxHeldPackets = 2048;  // a gap never holds more packets than this
};

struct StoredMedia {
    std::vector<uint8_t> bytes;
    RtpView view;  // into bytes
};

struct StoredFec {
    std::vector<uint8_t> bytes;
    FecView view;      // into bytes
    int64_t base = 0;  // extended SNBase
};

struct MissingPacket {
    int64_t sinceNs = 0;
    bool nacked = false;
};

struct RtpReceiverStats {
    uint64_t packets = 0;        // media packets taken in (retransmissions too)
    uint64_t duplicates = 0;     // dropped: already held, or behind the window
    uint64_t malformed = 0;      // refused: not RTP, not 2022-1, inconsistent
    uint64_t foreign = 0;        // another SSRC
    uint64_t recovered = 0;      // rebuilt from FEC
    uint64_t retransmitted = 0;  // came in a retransmission
    uint64_t lost = 0;           // given up
    uint64_t droppedUnits = 0;   // access units with a hole
    uint64_t skippedUnits = 0;   // whole units before a keyframe
};

struct RtpReceiver {
    RtpReceiverTimes times;
    bool started = false;
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    int64_t highest = 0;  // extended sequence numbers
    int64_t next = 0;     // the next to hand to the assembler
    int fecColumns = 0;   // L and D as the FEC packets say; 0 until known
    int fecRows = 0;
    std::map<int64_t, StoredMedia> media;
    std::map<std::pair<int64_t, bool>, StoredFec> fec;  // (base, row)
    std::map<int64_t, MissingPacket> missing;
    // Joining: for fecWaitNs after the first packet nothing is handed on, and
    // earlier packets that arrive late still count, so that the start of
    // the stream does not depend on which packet overtook which.
    bool joining = true;
    int64_t joinedNs = 0;
    bool lossBefore = true;  // joining: what came before is unknown
    // Where an access unit starts, when the sender said (the offer's next
    // sequence number): a first packet at most kKnownStartWindow after it
    // starts the stream there, the packets between counted as missing, so
    // that the first unit is taken whole even when its first packet is lost.
    bool startKnown = false;
    uint16_t startSequence = 0;
    bool awaitingKeyframe = true;
    AccessUnitAssembler assembler;

    // Output, for the caller to take.
    std::vector<AccessUnit> units;
    std::vector<uint16_t> nacks;  // for BuildNacks
    bool keyframeWanted = false;  // a loss was given up since the caller last cleared it
    RtpReceiverStats stats;
};

// Each takes one datagram (media port, either FEC port, a retransmission
// from the TCP connection), then does what Poll does.
void ReceiveMedia(RtpReceiver& receiver, const uint8_t* data, size_t length, int64_t nowNs);
void ReceiveFec(RtpReceiver& receiver, const uint8_t* data, size_t length, int64_t nowNs);
void ReceiveRetransmission(RtpReceiver& receiver, const uint8_t* data, size_t length,
                           int64_t nowNs);

// Hands on what is in order, lists gaps due for a NACK and gives up the
// ones past the deadline. Call it every few milliseconds while idle too.
void PollReceiver(RtpReceiver& receiver, int64_t nowNs);
