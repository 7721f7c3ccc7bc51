// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed RTP header (RFC 3550 section 5.1): reading one datagram into a
// view of its fields and payload, and writing a header in front of a payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kRtpClockRate = 90000;  // H.264 timestamps tick at 90 kHz
constexpr size_t kRtpHeaderBytes = 12;

struct RtpHeader {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    bool padding = false;    // as the header says; the payload excludes it
    bool extension = false;  // as the header says; the payload excludes it
};

// A parsed datagram: the header fields and where the payload lies inside the
// datagram (after the CSRC list and header extension, before the padding).
struct RtpView {
    RtpHeader header;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};

// False for anything that is not a well-formed version 2 packet whose CSRC
// list, extension and padding fit inside length.
bool ParseRtp(const uint8_t* data, size_t length, RtpView& view);

// A packet of header (no CSRC, no extension, no padding) and payload.
std::vector<uint8_t> BuildRtp(const RtpHeader& header, const uint8_t* payload, size_t size);

// The signed distance from b to a in sequence space (a - b, wrapped to 16 bits).
inline int SequenceDelta(uint16_t a, uint16_t b) {
    return static_cast<int16_t>(a - b);
}
