// SPDX-License-Identifier: GPL-3.0-or-later
#include "rtp/H264Packetizer.h"

#include "rtp/RtpPacket.h"

namespace {

// Cuts an Annex B access unit into NAL units and wraps them as RTP payloads. SplitAnnexB finds the
// units as ranges into the caller's buffer, and PacketizeAccessUnit sends each one whole or, above
// maxPayload, through AddFragments. Both ways end in AddPacket, which draws sequence numbers from
// the shared RtpSenderState, so units must be handed over in sending order.
constexpr uint8_t kFuA = 28;

// Position of the next 00 00 01 at or after from, or size.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i) {
        if (data[i + 2] > 1) {
            i += 2;  // no start code can end at i + 2 or before
        } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return i;
        }
    }
    return size;
}

void AddPacket(RtpSenderState& state, uint32_t timestamp, bool marker, const uint8_t* payload,
               size_t size, std::vector<std::vector<uint8_t>>& packets) {
    RtpHeader header;
    header.marker = marker;
    header.payloadType = state.payloadType;
    // The 16-bit counter wraps from 65535 to 0.
    header.sequence = state.nextSequence++;
    header.timestamp = timestamp;
    header.ssrc = state.ssrc;
    packets.push_back(BuildRtp(header, payload, size));
}

void AddFragments(RtpSenderState& state, uint32_t timestamp, bool lastNal, NalRange nal,
                  size_t maxPayload, std::vector<std::vector<uint8_t>>& packets) {
    // Two bytes of each payload go to the FU indicator and FU header, hence the minimum maxPayload
    // of 3: with 2 the loop would never advance.
    const size_t chunk = maxPayload - 2;
    std::vector<uint8_t> payload(maxPayload);
    payload[0] = static_cast<uint8_t>((nal.data[0] & 0xE0) | kFuA);
    // Starts at 1 because the NAL header byte is not sent itself; its parts travel in the two FU
    // bytes. A NAL of 2500 bytes at maxPayload 1200 gives chunks of 1198, 1198 and 103.
    for (size_t at = 1; at < nal.size; at += chunk) {
        const size_t n = std::min(chunk, nal.size - at);
        const bool start = at == 1;
        const bool end = at + n == nal.size;
        // For a NAL header of 0x65 the indicator is 0x7C and this byte is 0x85 first, 0x05 between
        // and 0x45 last.
        payload[1] =
            static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal.data[0] & 0x1F));
        std::copy(nal.data + at, nal.data + at + n, payload.begin() + 2);
        AddPacket(state, timestamp, lastNal && end, payload.data(), n + 2, packets);
    }
}

}  // namespace

// The ranges point into data, which must outlive them.
std::vector<NalRange> SplitAnnexB(const uint8_t* data, size_t size) {
    std::vector<NalRange> nals;
    size_t start = FindStartCode(data, size, 0);
    while (start < size) {
        const size_t begin = start + 3;
        const size_t next = FindStartCode(data, size, begin);
        size_t end = next;
        // A NAL unit cannot end in a zero byte, so this loses nothing: in 67 42 00 00 00 01 the
        // unit is 67 42.
        while (end > begin && data[end - 1] == 0) {
            --end;  // a 4-byte start code's leading zero, or trailing zeros
        }
        if (end > begin) {
            nals.push_back({data + begin, end - begin});
        }
        start = next;
    }
    return nals;
}

void PacketizeAccessUnit(const uint8_t* annexB, size_t size, uint32_t timestamp,
                         RtpSenderState& state, std::vector<std::vector<uint8_t>>& packets,
                         size_t maxPayload) {
    const std::vector<NalRange> nals = SplitAnnexB(annexB, size);
    for (size_t i = 0; i < nals.size(); ++i) {
        // Only the final packet of the final unit gets the marker, which tells the receiver that
        // the access unit is complete.
        const bool last = i + 1 == nals.size();
        if (nals[i].size <= maxPayload) {
            AddPacket(state, timestamp, last, nals[i].data, nals[i].size, packets);
        } else {
            AddFragments(state, timestamp, last, nals[i], maxPayload, packets);
        }
    }
}
