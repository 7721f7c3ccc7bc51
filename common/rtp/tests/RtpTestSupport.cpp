// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtpTestSupport.h"

#include "TestPictures.h"
#include "rtp/H264Packetizer.h"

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
        const uint32_t timestamp = static_cast<uint32_t>(i * 3000);
        PacketizeAccessUnit(units[i].data.data(), units[i].data.size(), timestamp, sender, packets);
        for (Packet& p : packets) {
            if (columns > 0) {
                RtpView view;
                ParseRtp(p.data(), p.size(), view);
                AddToFec(fec, view, stream.rows, stream.columns);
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

void FeedStream(RtpReceiver& receiver, const PacketStream& stream, const std::set<size_t>& lost,
                int64_t& nowNs) {
    size_t row = 0;
    size_t column = 0;
    for (size_t i = 0; i < stream.media.size(); ++i) {
        if (lost.count(i) == 0) {
            ReceiveMedia(receiver, stream.media[i].data(), stream.media[i].size(), nowNs);
        }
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
