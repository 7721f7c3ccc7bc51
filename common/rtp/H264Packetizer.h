// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 6184 packetization mode 1 on the sending side: one Annex B access unit
// becomes single NAL unit packets and FU-A fragments, the last one marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Payloads fit a 1500-byte Ethernet MTU with room for IP, UDP, RTP, the FEC
// header (which carries a whole payload) and a retransmission's 2 bytes.
constexpr size_t kMaxRtpPayload = 1200;
constexpr uint8_t kH264PayloadType = 96;

struct RtpSenderState {
    uint32_t ssrc = 0;
    uint8_t payloadType = kH264PayloadType;
    uint16_t nextSequence = 0;
};

// One NAL unit inside an Annex B buffer, start code excluded.
struct NalRange {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The NAL units between the start codes (3 or 4 bytes) of an Annex B buffer;
// bytes before the first start code are ignored, empty units skipped.
std::vector<NalRange> SplitAnnexB(const uint8_t* data, size_t size);

// Appends the RTP packets of one access unit (timestamp in 90 kHz ticks) to
// packets, advancing state.nextSequence. maxPayload is at least 3.
void PacketizeAccessUnit(const uint8_t* annexB, size_t size, uint32_t timestamp,
                         RtpSenderState& state, std::vector<std::vector<uint8_t>>& packets,
                         size_t maxPayload = kMaxRtpPayload);
