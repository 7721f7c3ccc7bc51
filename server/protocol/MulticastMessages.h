// SPDX-License-Identifier: GPL-3.0-or-later
// The payloads of the multicast stream's messages (layouts in Protocol.h)
// and the picture-size packet the group carries beside the media.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kMulticastVersion = 1;
constexpr size_t kMaxGroupKeyBytes = 128;  // a locked lab's SRTP keys fit

struct MulticastOffer {
    uint32_t group = 0;  // host order
    uint16_t port = 0;
    uint32_t ssrc = 0;
    uint8_t fecColumns = 0;
    uint8_t fecRows = 0;
    std::vector<uint8_t> key;  // empty in an open lab
    // The sequence number of the next packet the server sends: an access
    // unit starts there, so a viewer that joins in time takes it whole.
    uint16_t nextSequence = 0;
};

// Why a viewer takes the video from the group or not.
enum class MulticastWhy : uint8_t {
    Receiving = 0,      // the group's keyframe arrived
    NothingCame = 1,    // nothing from the group within 2 s of joining
    StreamStopped = 2,  // the group fell silent for 2 s
    CannotJoin = 3,     // the socket could not join the group
    NoKeyframeYet = 4,  // the group reached it after the share's keyframe
};

std::vector<uint8_t> PackMulticastOffer(const MulticastOffer& offer);
bool UnpackMulticastOffer(const uint8_t* data, size_t size, MulticastOffer& offer);

std::vector<uint8_t> PackMulticastState(bool receiving, MulticastWhy why);
bool UnpackMulticastState(const uint8_t* data, size_t size, bool& receiving, MulticastWhy& why);

// Nack and Retransmission: the version byte, then the RTCP or RTP packet.
std::vector<uint8_t> PackVersioned(const uint8_t* packet, size_t size);
// The packet inside, or false for an empty payload or an unknown version 0.
bool UnpackVersioned(const uint8_t* data, size_t size, const uint8_t*& packet, size_t& length);

// The RTCP APP packet with the pictures' size (name "VTSZ").
constexpr uint8_t kRtcpApp = 204;
std::vector<uint8_t> BuildSizePacket(uint32_t ssrc, uint16_t width, uint16_t height);
// True for any RTCP packet multiplexed on the media port (RFC 5761: the
// second byte 192-223); width and height set when it is the size packet.
bool IsRtcpPacket(const uint8_t* data, size_t size);
bool ParseSizePacket(const uint8_t* data, size_t size, uint32_t& ssrc, uint16_t& width,
                     uint16_t& height);
