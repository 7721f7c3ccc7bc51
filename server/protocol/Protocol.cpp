// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Protocol.h"

namespace {

// Low byte first whatever the host's own order: 0x1234 goes out as 34 12.
void PutU16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t GetU16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

uint32_t GetU32(const uint8_t* in) {
    // Each byte is widened before its shift; in[3] << 24 on a plain int would run into the sign
    // bit for values from 0x80 up.
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

void PackFrameHeader(const FrameHeader& header, uint8_t out[kFrameHeaderSize]) {
    // Written field by field at offsets 0, 4 and 5, since the struct in memory has padding and
    // would not fit the 9 bytes.
    PutU32(out, header.magic);
    out[4] = header.type;
    PutU32(out + 5, header.length);
}

FrameHeader UnpackFrameHeader(const uint8_t in[kFrameHeaderSize]) {
    // Nothing is checked here: a foreign magic or an oversized length comes back as it was read.
    return FrameHeader{GetU32(in), in[4], GetU32(in + 5)};
}

void PackVideoHeader(const VideoHeader& header, uint8_t out[kVideoHeaderSize]) {
    out[0] = header.flags;
    PutU16(out + 1, header.width);
    PutU16(out + 3, header.height);
}

VideoHeader UnpackVideoHeader(const uint8_t in[kVideoHeaderSize]) {
    return VideoHeader{in[0], GetU16(in + 1), GetU16(in + 3)};
}
