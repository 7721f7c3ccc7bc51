// SPDX-License-Identifier: GPL-3.0-or-later
// The same arithmetic as libsrtp2's rdbx and rdb, so that a packet one end
// takes the other takes as well, including around a rollover.
#include "lab/SrtpReplay.h"

namespace {

// Decides whether a packet index is new, against a bitset of those already taken. For RTP,
// EstimateRtpIndex gives the delta, RtpFresh judges it and TakeRtp records it; SRTCP passes its
// index straight to RtcpFresh and TakeRtcp. TakeRtp uses -delta as a bit number unchecked, so
// RtpFresh must have passed that delta against the same state.
constexpr int32_t kSequenceMedian = 1 << 15;
constexpr int32_t kSequenceCount = 1 << 16;

}  // namespace

int32_t EstimateRtpIndex(const RtpReplay& replay, uint16_t sequence, uint64_t& index) {
    const int32_t s = sequence;
    const int32_t localSequence = static_cast<uint16_t>(replay.index);
    if (replay.index <= static_cast<uint64_t>(kSequenceMedian)) {
        // Near the start no rollover counter is guessed below zero.
        index = sequence;
        return s - localSequence;
    }
    uint32_t roc = static_cast<uint32_t>(replay.index >> 16);
    int32_t difference = s - localSequence;
    if (localSequence < kSequenceMedian) {
        if (s - localSequence > kSequenceMedian) {
            // Cannot wrap below zero: an index above 32768 whose low half is under 32768 is at
            // least 65536. From index 65541, sequence 65530 gives counter 0 and difference -11.
            --roc;
            difference -= kSequenceCount;
        }
    } else if (localSequence - kSequenceMedian > s) {
        // From index 131070 (counter 1, sequence 65534), sequence 3 gives counter 2 and difference
        // 3 - 65534 + 65536 = 5.
        ++roc;
        difference += kSequenceCount;
    }
    index = (static_cast<uint64_t>(roc) << 16) | sequence;
    return difference;
}

bool RtpFresh(const RtpReplay& replay, int32_t delta) {
    if (delta > 0)
        return true;
    const int32_t behind = -delta;
    return behind < static_cast<int32_t>(replay.seen.size()) && !replay.seen[behind];
}

void TakeRtp(RtpReplay& replay, int32_t delta) {
    if (delta > 0) {
        replay.index += static_cast<uint64_t>(delta);
        // A shift of 1024 or more clears the whole window.
        replay.seen <<= static_cast<size_t>(delta);
        replay.seen[0] = true;
    } else {
        replay.seen[static_cast<size_t>(-delta)] = true;
    }
}

bool RtcpFresh(const RtcpReplay& replay, uint32_t index) {
    // 64 bits keep start + 128 from wrapping near the top of the index range.
    const uint64_t start = replay.windowStart;
    if (index >= start + replay.seen.size())
        return true;
    return index >= start && !replay.seen[index - start];
}

void TakeRtcp(RtcpReplay& replay, uint32_t index) {
    if (index < replay.windowStart)
        return;
    uint32_t delta = index - replay.windowStart;
    if (delta < replay.seen.size()) {
        replay.seen[delta] = true;
        return;
    }
    // With windowStart 0, index 130 gives a delta of 3: the window then starts at 3 and its last
    // bit, 127, stands for 130.
    delta -= static_cast<uint32_t>(replay.seen.size()) - 1;
    replay.seen >>= delta;
    replay.seen[replay.seen.size() - 1] = true;
    replay.windowStart += delta;
}
