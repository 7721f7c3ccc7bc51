// SPDX-License-Identifier: GPL-3.0-or-later
// The replay checks of one SSRC's SRTP and SRTCP, taking and refusing what
// libsrtp2's do: RTP keeps the highest 48-bit index (rollover counter and
// sequence number) with a window of 1024 behind it and guesses each packet's
// rollover counter from it (RFC 3711 3.3.1, Appendix A); SRTCP carries its
// index, and the window is 128.
#pragma once

#include <bitset>
#include <cstdint>

struct RtpReplay {
    uint64_t index = 0;      // the highest index taken
    std::bitset<1024> seen;  // bit i: index - i was taken
};

// The packet's full index from its sequence number, and how far past the
// highest one it lies (<= 0: at or behind it).
int32_t EstimateRtpIndex(const RtpReplay& replay, uint16_t sequence, uint64_t& index);
// Whether a packet delta from the highest one may be taken: not before the
// window, and not taken already.
bool RtpFresh(const RtpReplay& replay, int32_t delta);
// Records a packet RtpFresh let through.
void TakeRtp(RtpReplay& replay, int32_t delta);

struct RtcpReplay {
    uint32_t windowStart = 0;
    std::bitset<128> seen;  // bit i: windowStart + i was taken
};

bool RtcpFresh(const RtcpReplay& replay, uint32_t index);
void TakeRtcp(RtcpReplay& replay, uint32_t index);
