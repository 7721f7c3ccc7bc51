// SPDX-License-Identifier: GPL-3.0-or-later
// A viewer's RTP receiver on any datagrams: media, both FEC ports and
// retransmissions in any order, and NACKs answered from the media so far.
// It must stay inside its buffers, hand on only whole Annex B units with the
// first a keyframe, list no gap twice at once (and BuildNacks and
// ParseNacks carry the list unchanged), and answer a NACK only with packets
// asked for.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "FuzzSupport.h"
#include "rtp/Nack.h"
#include "rtp/RtpReceiver.h"
#include "rtp/SendHistory.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "RTP receiver: %s\n", what);
    std::abort();
}

void CheckUnits(const RtpReceiver& r, size_t from, bool& first) {
    for (size_t i = from; i < r.units.size(); ++i) {
        const AccessUnit& unit = r.units[i];
        if (unit.data.size() < 5 || unit.data[0] != 0 || unit.data[1] != 0 || unit.data[2] != 0 ||
            unit.data[3] != 1) {
            Fail("a unit that is not Annex B");
        }
        if (first && !unit.keyframe) {
            Fail("the first unit is not a keyframe");
        }
        first = false;
    }
}

// (A gap may be listed again after the sender's numbers started afresh.)
void CheckNacks(const RtpReceiver& r) {
    std::set<uint16_t> listed;
    for (uint16_t s : r.nacks) {
        if (!listed.insert(s).second) {
            Fail("a gap listed twice at once");
        }
    }
    const std::vector<uint8_t> wire = BuildNacks(1, r.ssrc, r.nacks);
    if (r.nacks.empty()) {
        return;
    }
    NackRequest request;
    if (!ParseNacks(wire.data(), wire.size(), request)) {
        Fail("BuildNacks made a packet ParseNacks refuses");
    }
    const std::set<uint16_t> sent(r.nacks.begin(), r.nacks.end());
    for (uint16_t s : request.sequences) {
        if (sent.count(s) == 0) {
            Fail("a NACK names a packet never listed");
        }
    }
}

void Answer(SendHistory& history, const Bytes& datagram, int64_t now) {
    NackRequest request;
    if (!ParseNacks(datagram.data(), datagram.size(), request)) {
        return;
    }
    std::vector<std::vector<uint8_t>> out;
    AnswerNack(history, request, now, out);
    const std::set<uint16_t> asked(request.sequences.begin(), request.sequences.end());
    for (const std::vector<uint8_t>& rtx : out) {
        if (rtx.size() < kRtpHeaderBytes + 2 ||
            asked.count(static_cast<uint16_t>(rtx[12] << 8 | rtx[13])) == 0) {
            Fail("a retransmission nobody asked for");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RtpReceiver r;
    // The first byte's top bit: the receiver is told a start, as an offer
    // tells it, at the next two bytes' sequence number.
    if (size >= 3 && (data[0] & 0x80) != 0) {
        r.startKnown = true;
        r.startSequence = static_cast<uint16_t>(data[1] << 8 | data[2]);
    }
    SendHistory history;
    StartSendHistory(history, 64);
    int64_t now = 0;
    bool first = true;
    for (const Bytes& record : SplitRecords(data, size)) {
        if (record.size() < kRtpRecordHead) {
            continue;
        }
        now += int64_t{record[1]} * 1'000'000;
        const Bytes datagram(record.begin() + kRtpRecordHead, record.end());
        const size_t before = r.units.size();
        r.nacks.clear();
        switch (static_cast<RtpChannel>(record[0] % 5)) {
            case RtpChannel::Media:
                RememberSent(history, datagram.data(), datagram.size());
                ReceiveMedia(r, datagram.data(), datagram.size(), now);
                break;
            case RtpChannel::ColumnFec:
            case RtpChannel::RowFec:
                ReceiveFec(r, datagram.data(), datagram.size(), now);
                break;
            case RtpChannel::Retransmission:
                ReceiveRetransmission(r, datagram.data(), datagram.size(), now);
                break;
            case RtpChannel::Nack:
                Answer(history, datagram, now);
                PollReceiver(r, now);
                break;
        }
        CheckUnits(r, before, first);
        CheckNacks(r);
    }
    return 0;
}
