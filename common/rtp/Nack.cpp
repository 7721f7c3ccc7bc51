// SPDX-License-Identifier: GPL-3.0-or-later
#include "rtp/Nack.h"

#include <algorithm>

#include "rtp/Bytes.h"

namespace {

// Builds and reads the two messages of loss repair: generic NACKs that list lost sequence numbers,
// and retransmissions that carry the packet asked for. BuildNacks packs losses into items of a
// first number and a 16-bit mask, and ParseNacks expands them again. BuildRetransmission puts the
// original sequence number ahead of the payload, from which ParseRetransmission restores the media
// packet.
constexpr size_t kNackFixedBytes = 12;  // RTCP header, sender and media SSRC

}  // namespace

std::vector<uint8_t> BuildNacks(uint32_t senderSsrc, uint32_t mediaSsrc,
                                const std::vector<uint16_t>& lost) {
    std::vector<uint16_t> sorted = lost;
    // Sequence order around the first loss, so that a wrap stays together.
    if (!sorted.empty()) {
        const uint16_t first = sorted.front();
        std::sort(sorted.begin(), sorted.end(), [first](uint16_t a, uint16_t b) {
            // Distances from the first loss are shifted by 0x8000 so that numbers up to half the
            // range before it sort ahead of it. Losses 65534, 1, 65535 become 65534, 65535, 1.
            return static_cast<uint16_t>(a - first + 0x8000) <
                   static_cast<uint16_t>(b - first + 0x8000);
        });
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }
    std::vector<uint8_t> packet;
    size_t items = 0;
    // Losses left over once kMaxNackItems is reached are not in this packet.
    for (size_t i = 0; i < sorted.size() && items < kMaxNackItems; ++items) {
        const uint16_t pid = sorted[i++];
        uint16_t blp = 0;
        while (i < sorted.size()) {
            const int d = static_cast<uint16_t>(sorted[i] - pid);
            if (d < 1 || d > 16) {
                break;
            }
            // Bit 0 stands for pid + 1. With pid 65534, losses 65535 and 1 are at distances 1 and
            // 3 and give mask 5.
            blp |= static_cast<uint16_t>(1u << (d - 1));
            ++i;
        }
        if (packet.empty()) {
            packet.resize(kNackFixedBytes);
        }
        packet.resize(packet.size() + 4);
        WriteBe16(packet.data() + packet.size() - 4, pid);
        WriteBe16(packet.data() + packet.size() - 2, blp);
    }
    if (packet.empty()) {
        return packet;
    }
    packet[0] = 0x80 | kGenericNackFormat;
    packet[1] = kRtcpTransportFeedback;
    // RTCP counts 32-bit words less one: 16 bytes with a single item give 3.
    WriteBe16(packet.data() + 2, static_cast<uint16_t>(packet.size() / 4 - 1));
    WriteBe32(packet.data() + 4, senderSsrc);
    WriteBe32(packet.data() + 8, mediaSsrc);
    return packet;
}

bool ParseNacks(const uint8_t* data, size_t length, NackRequest& request) {
    // The minimum length is tested first, so the header reads stay inside the buffer. The length
    // field must match exactly, which refuses anything appended. A refused packet leaves request
    // unchanged.
    if (length < kNackFixedBytes + 4 || length % 4 != 0 || data[0] != (0x80 | kGenericNackFormat) ||
        data[1] != kRtcpTransportFeedback || (ReadBe16(data + 2) + 1u) * 4 != length) {
        return false;
    }
    const size_t items = (length - kNackFixedBytes) / 4;
    if (items > kMaxNackItems) {
        return false;
    }
    request.senderSsrc = ReadBe32(data + 4);
    request.mediaSsrc = ReadBe32(data + 8);
    request.sequences.clear();
    for (size_t i = 0; i < items; ++i) {
        const uint8_t* item = data + kNackFixedBytes + 4 * i;
        const uint16_t pid = ReadBe16(item);
        const uint16_t blp = ReadBe16(item + 2);
        request.sequences.push_back(pid);
        for (int bit = 0; bit < 16; ++bit) {
            if (blp & (1u << bit)) {
                // The cast wraps, so bit 0 after pid 65535 means 0.
                request.sequences.push_back(static_cast<uint16_t>(pid + bit + 1));
            }
        }
    }
    return true;
}

std::vector<uint8_t> BuildRetransmission(const RtpView& original, uint16_t rtxSequence,
                                         uint8_t rtxPayloadType, uint32_t rtxSsrc) {
    // Marker and timestamp are kept from the original, while the retransmission has its own
    // sequence numbering, payload type and SSRC.
    RtpHeader header = original.header;
    header.sequence = rtxSequence;
    header.payloadType = rtxPayloadType;
    header.ssrc = rtxSsrc;
    header.padding = false;
    header.extension = false;
    std::vector<uint8_t> body(2 + original.payloadSize);
    WriteBe16(body.data(), original.header.sequence);
    std::copy(original.payload, original.payload + original.payloadSize, body.begin() + 2);
    return BuildRtp(header, body.data(), body.size());
}

bool ParseRetransmission(const uint8_t* data, size_t length, uint8_t mediaPayloadType,
                         uint32_t mediaSsrc, std::vector<uint8_t>& original) {
    RtpView rtx;
    if (!ParseRtp(data, length, rtx) || rtx.payloadSize < 3) {
        return false;  // an original payload holds at least a NAL header
    }
    // The reverse swap: the sequence number comes from the first two payload bytes, type and SSRC
    // from the caller, marker and timestamp from the packet itself.
    RtpHeader header = rtx.header;
    header.sequence = ReadBe16(rtx.payload);
    header.payloadType = mediaPayloadType;
    header.ssrc = mediaSsrc;
    original = BuildRtp(header, rtx.payload + 2, rtx.payloadSize - 2);
    return true;
}
