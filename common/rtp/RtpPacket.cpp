// SPDX-License-Identifier: GPL-3.0-or-later
#include "rtp/RtpPacket.h"

#include "rtp/Bytes.h"

bool ParseRtp(const uint8_t* data, size_t length, RtpView& view) {
    if (length < kRtpHeaderBytes || (data[0] >> 6) != 2) {
        return false;
    }
    // The low four bits count CSRC entries of 4 bytes each: a first byte of 0x82 gives 12 + 8 =
    // 20.
    size_t offset = kRtpHeaderBytes + 4u * (data[0] & 0x0F);
    const bool extension = (data[0] & 0x10) != 0;
    if (extension) {
        if (length < offset + 4) {
            return false;
        }
        // The extension's length field counts 32-bit words after its own 4 bytes, so a value of 2
        // skips 12.
        offset += 4 + 4u * ReadBe16(data + offset + 2);
    }
    size_t end = length;
    const bool padding = (data[0] & 0x20) != 0;
    if (padding) {
        // The last byte counts the padding including itself, so zero cannot be valid.
        const size_t pad = data[length - 1];
        if (pad == 0 || pad > end) {
            return false;
        }
        end -= pad;
    }
    // Catches a CSRC list or extension running past the data or into the padding; equality means
    // an empty payload. The view is written only after this, so a refused packet leaves it
    // unchanged.
    if (offset > end) {
        return false;
    }
    view.header.padding = padding;
    view.header.extension = extension;
    view.header.marker = (data[1] & 0x80) != 0;
    view.header.payloadType = data[1] & 0x7F;
    view.header.sequence = ReadBe16(data + 2);
    view.header.timestamp = ReadBe32(data + 4);
    view.header.ssrc = ReadBe32(data + 8);
    // Points into data, so the view must not outlive that buffer.
    view.payload = data + offset;
    view.payloadSize = end - offset;
    return true;
}

std::vector<uint8_t> BuildRtp(const RtpHeader& header, const uint8_t* payload, size_t size) {
    std::vector<uint8_t> packet(kRtpHeaderBytes + size);
    packet[0] = 0x80;
    packet[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
    WriteBe16(packet.data() + 2, header.sequence);
    WriteBe32(packet.data() + 4, header.timestamp);
    WriteBe32(packet.data() + 8, header.ssrc);
    if (size > 0) {
        std::copy(payload, payload + size, packet.begin() + kRtpHeaderBytes);
    }
    return packet;
}
