// SPDX-License-Identifier: GPL-3.0-or-later
// Asking for lost packets again: the generic NACK of RFC 4585 section 6.2.1
// (an RTCP transport feedback packet of PID + BLP items) and the
// retransmission payload of RFC 4588 (the original sequence number, then
// the original payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtp/RtpPacket.h"

constexpr uint8_t kRtcpTransportFeedback = 205;
constexpr uint8_t kGenericNackFormat = 1;
constexpr uint8_t kRtxPayloadType = 97;
// Enough for a whole matrix of losses in one packet, and a bound on what a
// received NACK may ask for.
constexpr size_t kMaxNackItems = 64;

struct NackRequest {
    uint32_t senderSsrc = 0;
    uint32_t mediaSsrc = 0;
    std::vector<uint16_t> sequences;  // in the order the items give them
};

// One RTCP NACK packet for the lost sequence numbers (any order, repeats
// allowed); the ones past kMaxNackItems items are left out. Empty for none.
std::vector<uint8_t> BuildNacks(uint32_t senderSsrc, uint32_t mediaSsrc,
                                const std::vector<uint16_t>& lost);

// False unless data is one whole generic NACK packet with 1..kMaxNackItems
// items.
bool ParseNacks(const uint8_t* data, size_t length, NackRequest& request);

// The retransmission of a media packet: rtx header fields, the original
// sequence number, then the original payload.
std::vector<uint8_t> BuildRetransmission(const RtpView& original, uint16_t rtxSequence,
                                         uint8_t rtxPayloadType, uint32_t rtxSsrc);

// The original packet inside a retransmission, with the media stream's
// payload type and SSRC given. False when it is too short to hold one.
bool ParseRetransmission(const uint8_t* data, size_t length, uint8_t mediaPayloadType,
                         uint32_t mediaSsrc, std::vector<uint8_t>& original);
