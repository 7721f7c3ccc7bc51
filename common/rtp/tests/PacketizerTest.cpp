// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 6184 packets of real access units back into the same units, and
// malformed packets refused.
#include <gtest/gtest.h>

#include "RtpTestSupport.h"
#include "rtp/H264Depacketizer.h"
#include "rtp/H264Packetizer.h"

namespace {

// Sends encoded access units through the packetizer, parses the packets and joins them again, then
// compares the NAL units with those sent. Assemble feeds the assembler directly, without
// reordering or repair, while one test goes through the whole receiver. A table of malformed
// packets then checks that each is refused and leaves nothing behind that spoils the next unit.
// The units are encoded once and shared; unit i has timestamp i * 3000, which the comparison
// relies on.
const std::vector<EncodedFrame>& Units() {
    static const std::vector<EncodedFrame> units = RealAccessUnits(640, 360, 30, {0, 15});
    return units;
}

// Depacketizes packets in order straight through the assembler.
std::vector<AccessUnit> Assemble(const std::vector<Packet>& packets, int& dropped) {
    // One assembler serves the whole list, since a fragmented NAL unit or an unfinished access
    // unit carries over from packet to packet.
    AccessUnitAssembler assembler;
    std::vector<AccessUnit> out;
    dropped = 0;
    for (const Packet& p : packets) {
        RtpView view;
        // Packets refused here never reach the assembler, so dropped adds up the refusals of both
        // stages.
        if (!ParseRtp(p.data(), p.size(), view)) {
            ++dropped;
            continue;
        }
        AccessUnit unit;
        const AssembleOutcome outcome = AddToAccessUnit(assembler, view, false, unit);
        dropped += outcome.dropped;
        if (outcome.complete) {
            out.push_back(std::move(unit));
        }
    }
    return out;
}

void ExpectSameUnits(const std::vector<EncodedFrame>& sent, const std::vector<AccessUnit>& got) {
    // Ends only this helper when it fails, but keeps the loop from indexing past the units that
    // came out.
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        // Compares the split NAL units and not the raw streams. With EXPECT_TRUE a failure names
        // the unit without printing all its bytes.
        EXPECT_TRUE(NalUnits(got[i].data) == NalUnits(sent[i].data)) << "unit " << i;
        EXPECT_EQ(got[i].keyframe, sent[i].keyframe) << "unit " << i;
        EXPECT_EQ(got[i].timestamp, i * 3000) << "unit " << i;
    }
}

TEST(Packetizer, RealUnitsComeBackWholeAtEveryPayloadSize) {
    // Guards the access to unit 15 on the next line.
    ASSERT_GE(Units().size(), 30u);
    ASSERT_TRUE(Units()[0].keyframe && Units()[15].keyframe);
    // Three bytes is the least an FU-A fragment can use: indicator, header and one byte of data.
    // At that size larger NAL units travel one byte per packet.
    for (size_t maxPayload : {size_t{3}, size_t{101}, size_t{1199}, kMaxRtpPayload}) {
        // The sender state is new for each size but lasts over all units, so numbering runs on
        // from one unit to the next.
        RtpSenderState sender;
        sender.nextSequence = 65530;  // wraps inside the first unit
        std::vector<Packet> packets;
        for (size_t i = 0; i < Units().size(); ++i) {
            PacketizeAccessUnit(Units()[i].data.data(), Units()[i].data.size(),
                                static_cast<uint32_t>(i * 3000), sender, packets, maxPayload);
        }
        size_t marked = 0;
        for (const Packet& p : packets) {
            RtpView view;
            ASSERT_TRUE(ParseRtp(p.data(), p.size(), view));
            EXPECT_LE(view.payloadSize, maxPayload);
            marked += view.header.marker;
        }
        EXPECT_EQ(marked, Units().size()) << "one marker per unit, payload " << maxPayload;
        int dropped = 0;
        SCOPED_TRACE(maxPayload);
        ExpectSameUnits(Units(), Assemble(packets, dropped));
        EXPECT_EQ(dropped, 0);
    }
}

TEST(Packetizer, KeyframesAreFragmentedAndSequenceNumbersConsecutive) {
    const PacketStream stream = MakePacketStream(Units(), 100, 0, 0);
    size_t fragments = 0;
    for (size_t i = 0; i < stream.media.size(); ++i) {
        RtpView view;
        ASSERT_TRUE(ParseRtp(stream.media[i].data(), stream.media[i].size(), view));
        EXPECT_EQ(view.header.sequence, 100 + i);
        EXPECT_EQ(view.header.ssrc, 0x1234u);
        EXPECT_EQ(view.header.payloadType, kH264PayloadType);
        // The low five bits of the first payload byte are the NAL type, and 28 marks an FU-A
        // fragment.
        fragments += (view.payload[0] & 0x1F) == 28;
    }
    EXPECT_GT(Units()[0].data.size(), kMaxRtpPayload);
    // A fragmented NAL unit takes at least two packets, as start and end may not share one.
    EXPECT_GT(fragments, 1u);
}

TEST(Packetizer, ReceiverHandsOnTheSameUnits) {
    RtpReceiver receiver;
    int64_t now = 0;
    // FEC packets for a 10 by 10 matrix come along and nothing is left out, so they must cause
    // neither losses nor requests.
    FeedStream(receiver, MakePacketStream(Units(), 65000, 10, 10), {}, now);
    ExpectSameUnits(Units(), receiver.units);
    EXPECT_EQ(receiver.stats.lost, 0u);
    EXPECT_TRUE(receiver.nacks.empty());
}

Packet RawPacket(std::vector<uint8_t> bytes) {
    return bytes;
}

// Wraps a payload in a valid header, so that only the payload can be at fault; RawPacket is for
// cases where the header itself is broken. Timestamp 9000 sets these packets apart from the good
// unit at 12000.
Packet Media(uint16_t sequence, bool marker, std::vector<uint8_t> payload) {
    RtpHeader header;
    header.sequence = sequence;
    header.marker = marker;
    header.payloadType = kH264PayloadType;
    header.timestamp = 9000;
    return BuildRtp(header, payload.data(), payload.size());
}

struct MalformedCase {
    const char* name;
    std::vector<Packet> packets;  // then one good unit, which must still come out
};

TEST(Packetizer, MalformedPacketsAreRefusedAndTheNextUnitComesOut) {
    const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x21};
    // The raw cases break the RTP framing: 11 bytes are one short of the fixed header, 0x8F
    // announces 15 CSRCs (60 bytes) with one byte left, and a padding count of 40 exceeds the
    // 14-byte packet. In the others the first payload byte gives the NAL type: 0x7C is FU-A, whose
    // second byte has 0x80 for start and 0x40 for end, so 0xC5 claims both. 0x78 is STAP-A, where
    // a two-byte length precedes each NAL unit; 0, 9 promises nine bytes where two follow.
    const std::vector<MalformedCase> cases = {
        {"short", {RawPacket({0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0})}},
        {"version 1", {RawPacket({0x40, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x65, 1})}},
        {"CSRC list past the end", {RawPacket({0x8F, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1})}},
        {"extension past the end",
         {RawPacket({0x90, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 9})}},
        {"padding longer than the packet",
         {RawPacket({0xA0, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x65, 40})}},
        {"padding of zero", {RawPacket({0xA0, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x65, 0})}},
        {"empty payload", {Media(1, true, {})}},
        {"forbidden bit", {Media(1, true, {0xE5, 1, 2})}},
        {"NAL type 0", {Media(1, true, {0x60, 1, 2})}},
        {"NAL type 30", {Media(1, true, {0x7E, 1, 2})}},
        {"FU-B", {Media(1, true, {0x7D, 0x85, 0, 0, 1})}},
        {"FU-A without a body", {Media(1, true, {0x7C, 0x85})}},
        {"FU-A middle without a start", {Media(1, true, {0x7C, 0x05, 1, 2})}},
        {"FU-A start and end in one", {Media(1, true, {0x7C, 0xC5, 1, 2})}},
        {"FU-A started twice", {Media(1, false, {0x7C, 0x85, 1}), Media(2, true, {0x7C, 0x85, 2})}},
        {"FU-A without its end", {Media(1, true, {0x7C, 0x85, 1, 2})}},
        {"NAL inside an open FU-A", {Media(1, false, {0x7C, 0x85, 1}), Media(2, true, idr)}},
        {"STAP-A length past the end", {Media(1, true, {0x78, 0, 9, 0x67, 1})}},
        {"STAP-A zero length", {Media(1, true, {0x78, 0, 0, 0, 2, 0x68, 1})}},
        {"STAP-A cut length", {Media(1, true, {0x78, 0, 2, 0x68, 1, 0})}},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Packet> packets = c.packets;
        RtpHeader good;
        // Comes after the numbers 1 and 2 that the cases use.
        good.sequence = 3;
        good.marker = true;
        good.timestamp = 12000;
        packets.push_back(BuildRtp(good, idr.data(), idr.size()));
        int dropped = 0;
        const std::vector<AccessUnit> units = Assemble(packets, dropped);
        // Some cases lose more than one packet, so only a minimum is checked.
        EXPECT_GE(dropped, 1);
        // Exactly one unit means the malformed packets gave none of their own, not even where a
        // sound IDR slice arrives inside an open FU-A.
        ASSERT_EQ(units.size(), 1u);
        // The unit holds the IDR slice alone, so no bytes of the refused packets were carried into
        // it.
        EXPECT_EQ(NalUnits(units[0].data), std::vector<Packet>{idr});
        EXPECT_TRUE(units[0].keyframe);
        EXPECT_EQ(units[0].timestamp, 12000u);
    }
}

}  // namespace
