// SPDX-License-Identifier: GPL-3.0-or-later
// Generic NACKs and retransmissions: the lists survive the wire, the sender
// answers with exactly the packets asked for within its budget, and a
// receiver fills its gap from the answer.
#include <gtest/gtest.h>

#include "RtpTestSupport.h"
#include "rtp/H264Packetizer.h"
#include "rtp/Nack.h"
#include "rtp/SendHistory.h"

namespace {

// Follows lost sequence numbers through three stages: lists packed into NACK bytes and parsed
// back, a send history that answers parsed requests with retransmissions, and a receiver that asks
// for its gap and takes in the answer. The sender and receiver tests read one H.264 stream that is
// built once, and each fills its own history from it. Its numbering starts at 65500, so packet
// index 36 carries sequence 0 and later ones lie past the wrap.
struct NackCase {
    const char* name;
    std::vector<uint16_t> lost;
    size_t items;  // PID + BLP items on the wire
};

TEST(Nack, ListsSurviveTheWire) {
    // An item names one number and has a bit for each of the 16 after it, so it covers 17: 0 to 16
    // fit in one and 17 opens a second. In the scattered list 5 reaches only to 21, 30 takes in
    // 31, and 200 stands alone. The wrap case fits one item only if it starts at 65534; sorting by
    // plain value would start at 0 and need two.
    const std::vector<NackCase> cases = {
        {"one", {7}, 1},
        {"a run of 17 in one item",
         {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116},
         1},
        {"18 need two", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 2},
        {"scattered", {5, 30, 31, 200}, 3},
        {"across the wrap", {65534, 65535, 0, 1}, 1},
        {"unordered with repeats", {9, 3, 9, 4}, 1},
    };
    for (const NackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> wire = BuildNacks(0xAA, 0xBB, c.lost);
        EXPECT_EQ(wire.size(), 12 + 4 * c.items);
        NackRequest request;
        ASSERT_TRUE(ParseNacks(wire.data(), wire.size(), request));
        EXPECT_EQ(request.senderSsrc, 0xAAu);
        EXPECT_EQ(request.mediaSsrc, 0xBBu);
        std::set<uint16_t> want(c.lost.begin(), c.lost.end());
        std::set<uint16_t> got(request.sequences.begin(), request.sequences.end());
        EXPECT_EQ(got, want);
        // The sets above hide repeats, so this count is what shows that 9, listed twice, comes
        // back once.
        EXPECT_EQ(request.sequences.size(), want.size());
    }
    EXPECT_TRUE(BuildNacks(1, 2, {}).empty());
}

TEST(Nack, MalformedNacksAreRefused) {
    // 10 and 12 share one item, so this is 16 bytes long. The first five bad packets are made from
    // it.
    const std::vector<uint8_t> good = BuildNacks(1, 2, {10, 12});
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({good.begin(), good.begin() + 12});  // no items
    bad.push_back({good.begin(), good.end() - 1});     // cut
    bad.push_back(good);
    bad.back()[1] = 206;  // payload-specific feedback
    bad.push_back(good);
    bad.back()[0] = 0x80 | 15;  // another format
    bad.push_back(good);
    // The length field counts 32-bit words less one: 3 for these 16 bytes, while 4 claims 20.
    bad.back()[3] += 1;  // length lies
    std::vector<uint8_t> huge = BuildNacks(1, 2, {1});
    huge.resize(12 + 4 * (kMaxNackItems + 1));
    // The length field is rewritten to match the new size, so the packet is refused for its one
    // item too many and not for a wrong length.
    huge[2] = static_cast<uint8_t>((huge.size() / 4 - 1) >> 8);
    huge[3] = static_cast<uint8_t>(huge.size() / 4 - 1);
    bad.push_back(huge);
    for (size_t i = 0; i < bad.size(); ++i) {
        NackRequest request;
        EXPECT_FALSE(ParseNacks(bad[i].data(), bad[i].size(), request)) << "case " << i;
    }
}

const PacketStream& Stream() {
    static const PacketStream stream =
        MakePacketStream(RealAccessUnits(640, 360, 10, {0}), 65500, 0, 0);
    return stream;
}

// Returns a fresh history each time, so budget spent and retransmission numbers used in one test
// do not carry over to another.
SendHistory HistoryOfStream() {
    SendHistory history;
    history.rtxSsrc = 0x5678;
    StartSendHistory(history);
    for (const Packet& p : Stream().media) {
        RememberSent(history, p.data(), p.size());
    }
    return history;
}

TEST(Nack, TheSenderAnswersWithExactlyTheMissingPackets) {
    SendHistory history = HistoryOfStream();
    // As sequence numbers, 3 and 4 are 65503 and 65504, while 40, 41 and 60 are 4, 5 and 24, so
    // one request spans both sides of the wrap.
    const std::vector<size_t> asked = {3, 4, 40, 41, 60};  // 40 and 41 straddle the wrap
    std::vector<uint16_t> lost;
    for (size_t i : asked) {
        lost.push_back(static_cast<uint16_t>(65500 + i));
    }
    lost.push_back(static_cast<uint16_t>(65500 + Stream().media.size() + 5));  // never sent
    const std::vector<uint8_t> wire = BuildNacks(1, 0x1234, lost);
    NackRequest request;
    ASSERT_TRUE(ParseNacks(wire.data(), wire.size(), request));
    std::vector<Packet> answers;
    // The result counts the numbers that got no answer, here only the one never sent; it does not
    // stop the others from being answered.
    EXPECT_EQ(AnswerNack(history, request, 0, answers), 1u);
    ASSERT_EQ(answers.size(), asked.size());
    for (size_t k = 0; k < asked.size(); ++k) {
        Packet original;
        // A retransmission travels under its own payload type, SSRC and numbering, so the media
        // stream's payload type and SSRC are passed in to rebuild the original, which must then
        // match byte for byte.
        ASSERT_TRUE(ParseRetransmission(answers[k].data(), answers[k].size(), kH264PayloadType,
                                        0x1234, original));
        EXPECT_EQ(original, Stream().media[asked[k]]) << "packet " << asked[k];
        RtpView rtx;
        ASSERT_TRUE(ParseRtp(answers[k].data(), answers[k].size(), rtx));
        EXPECT_EQ(rtx.header.ssrc, 0x5678u);
        EXPECT_EQ(rtx.header.payloadType, kRtxPayloadType);
        EXPECT_EQ(rtx.header.sequence, k);
    }
}

TEST(Nack, RetransmissionsKeepToTheirBudget) {
    SendHistory history = HistoryOfStream();
    history.burstBytes = 5000;
    history.bytesPerSecond = 100000;  // 100 bytes a millisecond
    // The new limits are set before the history is started again, and the stream is stored again
    // after that.
    StartSendHistory(history);
    for (const Packet& p : Stream().media) {
        RememberSent(history, p.data(), p.size());
    }
    NackRequest request;
    for (uint16_t i = 0; i < 20; ++i) {
        request.sequences.push_back(static_cast<uint16_t>(65500 + i));
    }
    size_t bytes = 0;
    std::vector<Packet> answers;
    AnswerNack(history, request, 0, answers);
    for (const Packet& p : answers) {
        // A retransmission carries the original sequence number in two extra bytes; without them
        // this is the size of the original packet.
        bytes += p.size() - 2;
    }
    EXPECT_LE(bytes, 5000u);
    // Packets go out whole, so the burst need not be used up exactly; the lower bound shows that
    // it is put to use.
    EXPECT_GT(bytes, 3000u);
    const size_t total = bytes;
    // 20 ms later 2000 bytes more may go, not the whole list again.
    answers.clear();
    AnswerNack(history, request, 20'000'000, answers);
    bytes = 0;
    for (const Packet& p : answers) {
        bytes += p.size() - 2;
    }
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(total + bytes, 5000u + 2000u);
}

TEST(Nack, AReceiverFillsItsGapFromTheRetransmission) {
    SendHistory history = HistoryOfStream();
    RtpReceiver r;
    TellStart(r, Stream());
    int64_t now = 0;
    const size_t gone = 7;
    for (size_t i = 0; i < Stream().media.size(); ++i) {
        // Time still moves on for the missing packet, so the gap ages as the later packets arrive.
        if (i != gone) {
            ReceiveMedia(r, Stream().media[i].data(), Stream().media[i].size(), now);
        }
        now += 1'000'000;
        if (!r.nacks.empty()) {
            const std::vector<uint8_t> wire = BuildNacks(1, r.ssrc, r.nacks);
            // The caller empties the list once it has sent the request; otherwise the next pass
            // would send the same numbers again.
            r.nacks.clear();
            NackRequest request;
            ASSERT_TRUE(ParseNacks(wire.data(), wire.size(), request));
            EXPECT_EQ(request.sequences,
                      std::vector<uint16_t>{static_cast<uint16_t>(65500 + gone)});
            std::vector<Packet> answers;
            AnswerNack(history, request, now, answers);
            for (const Packet& a : answers) {
                ReceiveRetransmission(r, a.data(), a.size(), now);
            }
        }
    }
    // Polling a full loss deadline later makes a gap that is still open count as lost, so the zero
    // below means that it was really filled.
    PollReceiver(r, now + r.times.lossDeadlineNs);
    EXPECT_EQ(r.stats.retransmitted, 1u);
    EXPECT_EQ(r.stats.lost, 0u);
    EXPECT_FALSE(r.keyframeWanted);
    EXPECT_EQ(r.units.size(), 10u);
}

}  // namespace
