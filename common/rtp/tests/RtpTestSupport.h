// SPDX-License-Identifier: GPL-3.0-or-later
// What the RTP tests and tools share: real H.264 access units, a whole
// stream cut into media and FEC packets, and a receiver fed a chosen subset.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "codec/H264Encoder.h"
#include "rtp/Fec2022.h"
#include "rtp/RtpReceiver.h"

using Packet = std::vector<uint8_t>;

struct PacketStream {
    std::vector<Packet> media;
    std::vector<Packet> rows;
    std::vector<Packet> columns;
    std::vector<size_t> rowAfter;  // the media packet each row packet goes out after
    std::vector<size_t> columnAfter;
};

// count screen pictures (width x height) from the project's encoder, with
// keyframes at the listed pictures (the first is always one).
std::vector<EncodedFrame> RealAccessUnits(int width, int height, int count,
                                          const std::vector<int>& keyAt);

// The units packetized at 30 pictures a second from sequence number first,
// with FEC of columns x rows (rows 0: rows only; columns 0: no FEC).
PacketStream MakePacketStream(const std::vector<EncodedFrame>& units, uint16_t first, int columns,
                              int rows, uint32_t ssrc = 0x1234);

// The NAL units of an Annex B buffer, each as its own bytes.
std::vector<Packet> NalUnits(const std::vector<uint8_t>& annexB);

// The access units of an Annex B stream: a new one at each delimiter, and
// at a parameter set, SEI or first slice of a picture after a slice.
std::vector<EncodedFrame> AccessUnitsOf(const std::vector<uint8_t>& annexB);

// Indexes out of count lost at random with the probability, seeded.
std::set<size_t> RandomLoss(size_t count, double probability, uint32_t seed);

// Whether XOR parity with these FEC headers can rebuild every lost sequence
// number, repairing one by one wherever a row or column misses just one.
bool RepairableByPeeling(std::set<uint16_t> lost, const std::vector<FecHeader>& fec);

// Tells a receiver where the stream starts, as the offer at a share's start
// tells a viewer.
void TellStart(RtpReceiver& receiver, const PacketStream& stream);

// Feeds a receiver the media packets (but the lost ones, by index), each
// FEC packet where the sender sent it; time advances 1 ms a packet, then by
// the loss deadline so that every gap is settled. A receiver not started
// yet is told the stream's start first.
void FeedStream(RtpReceiver& receiver, const PacketStream& stream, const std::set<size_t>& lost,
                int64_t& nowNs);
