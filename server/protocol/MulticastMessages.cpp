// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/MulticastMessages.h"

#include <cstring>

namespace {

// Turns multicast messages into bytes and back, with the high byte of each number first whatever
// the host's order. The message payloads begin with a version byte, and their readers check the
// size before they take a field and accept later versions too. The size packet has no such byte:
// it is an RTCP packet, told apart by its type and name. Nothing here keeps state between calls.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v >> 16));
    Put16(out, static_cast<uint16_t>(v));
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(Get16(p)) << 16 | Get16(p + 2);
}

// 1 version + 4 group + 2 port + 4 ssrc + 2 FEC + 1 key length; the sequence number behind the key
// is not counted.
constexpr size_t kOfferFixedBytes = 14;  // version .. key length
constexpr char kSizeName[4] = {'V', 'T', 'S', 'Z'};
constexpr size_t kSizePacketBytes = 16;

}  // namespace

std::vector<uint8_t> PackMulticastOffer(const MulticastOffer& offer) {
    std::vector<uint8_t> out;
    out.reserve(kOfferFixedBytes + offer.key.size());
    out.push_back(kMulticastVersion);
    Put32(out, offer.group);
    Put16(out, offer.port);
    Put32(out, offer.ssrc);
    out.push_back(offer.fecColumns);
    out.push_back(offer.fecRows);
    // A longer key is cut to the limit, which fits the one length byte and which the reader
    // accepts.
    size_t keyBytes = offer.key.size() < kMaxGroupKeyBytes ? offer.key.size() : kMaxGroupKeyBytes;
    out.push_back(static_cast<uint8_t>(keyBytes));
    out.insert(out.end(), offer.key.begin(), offer.key.begin() + keyBytes);
    Put16(out, offer.nextSequence);
    return out;
}

bool UnpackMulticastOffer(const uint8_t* data, size_t size, MulticastOffer& offer) {
    if (size < kOfferFixedBytes || data[0] < kMulticastVersion)
        return false;
    size_t keyBytes = data[13];
    // The 2 is the sequence number: a 16-byte key needs 14 + 16 + 2 = 32 bytes. Bytes beyond that
    // are ignored.
    if (keyBytes > kMaxGroupKeyBytes || size < kOfferFixedBytes + keyBytes + 2)
        return false;
    offer.group = Get32(data + 1);
    offer.port = Get16(data + 5);
    offer.ssrc = Get32(data + 7);
    offer.fecColumns = data[11];
    offer.fecRows = data[12];
    offer.key.assign(data + kOfferFixedBytes, data + kOfferFixedBytes + keyBytes);
    offer.nextSequence = Get16(data + kOfferFixedBytes + keyBytes);
    // The fields are already overwritten when this returns false; fecRows may be 0.
    return offer.port != 0 && offer.fecColumns != 0;
}

std::vector<uint8_t> PackMulticastState(bool receiving, MulticastWhy why) {
    return {kMulticastVersion, static_cast<uint8_t>(receiving ? 1 : 0), static_cast<uint8_t>(why)};
}

bool UnpackMulticastState(const uint8_t* data, size_t size, bool& receiving, MulticastWhy& why) {
    if (size < 3 || data[0] < kMulticastVersion || data[1] > 1)
        return false;
    receiving = data[1] == 1;
    why = static_cast<MulticastWhy>(data[2]);
    return true;
}

std::vector<uint8_t> PackVersioned(const uint8_t* packet, size_t size) {
    std::vector<uint8_t> out(1 + size);
    out[0] = kMulticastVersion;
    if (size != 0)
        std::memcpy(out.data() + 1, packet, size);
    return out;
}

bool UnpackVersioned(const uint8_t* data, size_t size, const uint8_t*& packet, size_t& length) {
    if (size < 2 || data[0] < kMulticastVersion)
        return false;
    // Points into data without a copy, so the packet is valid only as long as the caller's buffer.
    packet = data + 1;
    length = size - 1;
    return true;
}

std::vector<uint8_t> BuildSizePacket(uint32_t ssrc, uint16_t width, uint16_t height) {
    // V=2, subtype 0, PT 204, length in 32-bit words minus one.
    std::vector<uint8_t> out;
    out.reserve(kSizePacketBytes);
    out.push_back(0x80);
    out.push_back(kRtcpApp);
    // 16 / 4 - 1 = 3.
    Put16(out, kSizePacketBytes / 4 - 1);
    Put32(out, ssrc);
    out.insert(out.end(), kSizeName, kSizeName + 4);
    Put16(out, width);
    Put16(out, height);
    return out;
}

bool IsRtcpPacket(const uint8_t* data, size_t size) {
    // Eight bytes hold the RTCP header and the ssrc; the top two bits are the RTP version.
    return size >= 8 && (data[0] >> 6) == 2 && data[1] >= 192 && data[1] <= 223;
}

bool ParseSizePacket(const uint8_t* data, size_t size, uint32_t& ssrc, uint16_t& width,
                     uint16_t& height) {
    // The size test comes first, so the name and the fields up to byte 15 can be read.
    if (size < kSizePacketBytes || !IsRtcpPacket(data, size) || data[1] != kRtcpApp ||
        std::memcmp(data + 8, kSizeName, 4) != 0)
        return false;
    ssrc = Get32(data + 4);
    width = Get16(data + 12);
    height = Get16(data + 14);
    return true;
}
