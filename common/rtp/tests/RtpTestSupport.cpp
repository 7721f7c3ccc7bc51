// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtpTestSupport.h"

#include <random>

#include "TestPictures.h"
#include "rtp/H264Packetizer.h"

// Builds H.264 test streams and plays them into a receiver with chosen packets left out. Encoded
// units are packetized into media with row and column parity, and each parity packet is stored
// with the index of the media packet it follows, so that feeding can replay the sending order.
// Loss sets hold indexes into the media list, while the peeling check works on 16-bit sequence
// numbers, so a caller has to convert between them. Time is a counter the caller owns, not a real
// clock.
std::vector<EncodedFrame> RealAccessUnits(int width, int height, int count,
                                          const std::vector<int>& keyAt) {
    return EncodeScreenSequence(width, height, count, keyAt);
}

PacketStream MakePacketStream(const std::vector<EncodedFrame>& units, uint16_t first, int columns,
                              int rows, uint32_t ssrc) {
    PacketStream stream;
    RtpSenderState sender;
    sender.ssrc = ssrc;
    sender.nextSequence = first;
    FecEncoder fec;
    StartFecEncoder(fec, columns, rows);
    for (size_t i = 0; i < units.size(); ++i) {
        std::vector<Packet> packets;
        // RTP video counts time at 90 kHz, so 3000 ticks are a thirtieth of a second: unit 2 gets
        // 6000.
        const uint32_t timestamp = static_cast<uint32_t>(i * 3000);
        PacketizeAccessUnit(units[i].data.data(), units[i].data.size(), timestamp, sender, packets);
        for (Packet& p : packets) {
            if (columns > 0) {
                RtpView view;
                ParseRtp(p.data(), p.size(), view);
                AddToFec(fec, view, stream.rows, stream.columns);
                // Only entries new since the last call are filled. The packet in hand is not
                // stored yet, so media.size() is its own index: a row completed by the fifth
                // packet gets 4.
                stream.rowAfter.resize(stream.rows.size(), stream.media.size());
                stream.columnAfter.resize(stream.columns.size(), stream.media.size());
            }
            stream.media.push_back(std::move(p));
        }
    }
    return stream;
}

std::vector<Packet> NalUnits(const std::vector<uint8_t>& annexB) {
    std::vector<Packet> nals;
    for (const NalRange& nal : SplitAnnexB(annexB.data(), annexB.size())) {
        nals.emplace_back(nal.data, nal.data + nal.size);
    }
    return nals;
}

std::vector<EncodedFrame> AccessUnitsOf(const std::vector<uint8_t>& annexB) {
    std::vector<EncodedFrame> units;
    bool sliceSeen = false;
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    for (const NalRange& nal : SplitAnnexB(annexB.data(), annexB.size())) {
        const int type = nal.data[0] & 0x1F;
        const bool slice = type == 1 || type == 5;
        // The slice header opens with first_mb_in_slice in Exp-Golomb code, where a set top bit
        // means 0, the start of a picture.
        const bool firstSlice = slice && nal.size > 1 && (nal.data[1] & 0x80) != 0;
        // SEI and parameter sets (6 to 8) open a unit only after a slice, so 7, 8, 5 stay together
        // and a following 7 starts the next unit.
        const bool opens = type == 9 || (sliceSeen && ((type >= 6 && type <= 8) || firstSlice));
        if (units.empty() || opens) {
            units.emplace_back();
            sliceSeen = false;
        }
        EncodedFrame& unit = units.back();
        unit.data.insert(unit.data.end(), kStartCode, kStartCode + 4);
        unit.data.insert(unit.data.end(), nal.data, nal.data + nal.size);
        unit.keyframe = unit.keyframe || type == 5;
        sliceSeen = sliceSeen || slice;
    }
    return units;
}

std::set<size_t> RandomLoss(size_t count, double probability, uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution drop(probability);
    std::set<size_t> lost;
    for (size_t i = 0; i < count; ++i) {
        // One draw per index, so a larger count with the same seed keeps the earlier losses.
        if (drop(random)) {
            lost.insert(i);
        }
    }
    return lost;
}

bool RepairableByPeeling(std::set<uint16_t> lost, const std::vector<FecHeader>& fec) {
    bool progress = true;
    while (!lost.empty() && progress) {
        progress = false;
        for (const FecHeader& f : fec) {
            int missing = 0;
            uint16_t which = 0;
            for (int i = 0; i < f.count; ++i) {
                if (lost.count(ProtectedSequence(f, i)) != 0) {
                    ++missing;
                    which = ProtectedSequence(f, i);
                }
            }
            // A repair can unlock others: a row missing 5 and 6 waits until a column restores 5,
            // then restores 6. A pass without a repair ends the loop.
            if (missing == 1) {
                lost.erase(which);
                progress = true;
            }
        }
    }
    return lost.empty();
}

void TellStart(RtpReceiver& receiver, const PacketStream& stream) {
    receiver.startKnown = true;
    // Bytes 2 and 3 of the RTP header hold the sequence number, high byte first; the stream needs
    // at least one media packet.
    receiver.startSequence = static_cast<uint16_t>(stream.media[0][2] << 8 | stream.media[0][3]);
}

void FeedStream(RtpReceiver& receiver, const PacketStream& stream, const std::set<size_t>& lost,
                int64_t& nowNs) {
    if (!receiver.started) {
        TellStart(receiver, stream);
    }
    size_t row = 0;
    size_t column = 0;
    for (size_t i = 0; i < stream.media.size(); ++i) {
        if (lost.count(i) == 0) {
            ReceiveMedia(receiver, stream.media[i].data(), stream.media[i].size(), nowNs);
        }
        // Parity goes out even when the media packet before it was lost. One cursor is enough
        // because rowAfter never decreases.
        while (row < stream.rows.size() && stream.rowAfter[row] == i) {
            ReceiveFec(receiver, stream.rows[row].data(), stream.rows[row].size(), nowNs);
            ++row;
        }
        while (column < stream.columns.size() && stream.columnAfter[column] == i) {
            ReceiveFec(receiver, stream.columns[column].data(), stream.columns[column].size(),
                       nowNs);
            ++column;
        }
        nowNs += 1'000'000;
    }
    nowNs += receiver.times.lossDeadlineNs;
    PollReceiver(receiver, nowNs);
}
