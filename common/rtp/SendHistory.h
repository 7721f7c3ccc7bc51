// SPDX-License-Identifier: GPL-3.0-or-later
// The sender's memory of its last media packets, from which it answers a
// NACK with retransmissions of exactly the packets asked for, within a byte
// budget that refills with time (a token bucket), so that NACKs from many
// viewers cannot make it send more than a set share of the stream again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtp/Nack.h"

// About 3 s of a busy 1080p stream.
constexpr size_t kSendHistoryPackets = 1024;
// 1.5 MB/s of retransmissions at most (about a third of a busy stream), with
// bursts of up to one whole matrix of packets.
constexpr int64_t kRetransmitBytesPerSecond = 1500 * 1000;
constexpr int64_t kRetransmitBurstBytes = 150 * 1000;

struct SentPacket {
    std::vector<uint8_t> bytes;  // the whole RTP packet; empty: none in this slot
    uint16_t sequence = 0;
};

struct SendHistory {
    std::vector<SentPacket> ring;  // indexed by sequence number modulo its size
    uint32_t rtxSsrc = 0;
    uint8_t rtxPayloadType = kRtxPayloadType;
    uint16_t rtxSequence = 0;
    int64_t bytesPerSecond = kRetransmitBytesPerSecond;
    int64_t burstBytes = kRetransmitBurstBytes;
    int64_t budget = kRetransmitBurstBytes;  // bytes that may go out now
    int64_t budgetTime = 0;                  // ns of the last refill
    bool started = false;
};

void StartSendHistory(SendHistory& history, size_t packets = kSendHistoryPackets);

// Takes bytes from the history's budget (refilled to nowNs first); false,
// taking nothing, when the budget has not that many.
bool TakeRetransmitBudget(SendHistory& history, size_t bytes, int64_t nowNs);

// Keeps a copy of a media packet as sent.
void RememberSent(SendHistory& history, const uint8_t* packet, size_t length);

// Appends a retransmission for every asked-for packet still held, in the
// order asked, each at most once, while the budget lasts (nowNs: the
// monotonic clock). Returns how many were asked for but not sent.
size_t AnswerNack(SendHistory& history, const NackRequest& request, int64_t nowNs,
                  std::vector<std::vector<uint8_t>>& out);
