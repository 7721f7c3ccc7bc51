// SPDX-License-Identifier: GPL-3.0-or-later
// SMPTE 2022-1 parity: single losses in a row and in a column, a whole lost
// row, losses that need repairs in turn, and FEC packets that lie.
#include <gtest/gtest.h>

#include "RtpTestSupport.h"
#include "rtp/Bytes.h"

namespace {

constexpr int kL = 5;
constexpr int kD = 4;

const std::vector<EncodedFrame>& Units() {
    static const std::vector<EncodedFrame> units = RealAccessUnits(640, 360, 12, {0});
    return units;
}

// Receives the stream without the lost packets; true when every unit came
// out as sent.
bool AllUnitsBack(const RtpReceiver& r) {
    if (r.units.size() != Units().size()) {
        return false;
    }
    for (size_t i = 0; i < Units().size(); ++i) {
        if (NalUnits(r.units[i].data) != NalUnits(Units()[i].data)) {
            return false;
        }
    }
    return true;
}

RtpReceiver Receive(const PacketStream& stream, const std::set<size_t>& lost) {
    RtpReceiver r;
    int64_t now = 0;
    FeedStream(r, stream, lost, now);
    return r;
}

// Index of the packet in row, column of the first matrix that starts at
// media packet base.
size_t At(size_t base, int row, int column) {
    return base + row * kL + column;
}

TEST(Fec, StreamIsLongEnoughForSeveralMatrices) {
    ASSERT_GT(MakePacketStream(Units(), 0, kL, kD).media.size(), size_t{3 * kL * kD});
}

TEST(Fec, EverySingleLossInARowIsRepairedByTheRow) {
    const PacketStream stream = MakePacketStream(Units(), 65531, kL, 0);  // rows only
    ASSERT_TRUE(stream.columns.empty());
    for (int column = 0; column < kL; ++column) {
        SCOPED_TRACE(column);
        const RtpReceiver r = Receive(stream, {At(kL * kD, 1, column)});
        EXPECT_EQ(r.stats.recovered, 1u);
        EXPECT_EQ(r.stats.lost, 0u);
        EXPECT_TRUE(AllUnitsBack(r));
    }
}

TEST(Fec, EverySingleLossInAColumnIsRepairedByTheColumn) {
    PacketStream stream = MakePacketStream(Units(), 65531, kL, kD);
    stream.rows.clear();  // only the columns can repair
    for (int row = 0; row < kD; ++row) {
        SCOPED_TRACE(row);
        const RtpReceiver r = Receive(stream, {At(kL * kD, row, 3)});
        EXPECT_EQ(r.stats.recovered, 1u);
        EXPECT_EQ(r.stats.lost, 0u);
        EXPECT_TRUE(AllUnitsBack(r));
    }
}

TEST(Fec, AWholeLostRowIsRepairedByTheColumns) {
    const PacketStream stream = MakePacketStream(Units(), 0, kL, kD);
    std::set<size_t> row;
    for (int column = 0; column < kL; ++column) {
        row.insert(At(2 * kL * kD, 2, column));
    }
    const RtpReceiver r = Receive(stream, row);
    EXPECT_EQ(r.stats.recovered, size_t{kL});
    EXPECT_EQ(r.stats.lost, 0u);
    EXPECT_TRUE(AllUnitsBack(r));
}

TEST(Fec, RepairsThatNeedEachOtherAreMadeInTurnAtOnce) {
    // A staircase of losses through the second matrix: each row and column
    // on it misses two, but column 4 misses one. Column 0's packet never
    // comes and column 4's comes last: then every repair hangs on the one
    // before it, and all eight must be made as that packet arrives.
    const PacketStream stream = MakePacketStream(Units(), 0, kL, kD);
    const size_t base = kL * kD;
    const std::set<size_t> lost = {At(base, 0, 4), At(base, 0, 3), At(base, 1, 3), At(base, 1, 2),
                                   At(base, 2, 2), At(base, 2, 1), At(base, 3, 1), At(base, 3, 0)};
    const size_t never = kL, last = kL + 4;  // indexes into columns: matrix 1, columns 0 and 4
    RtpReceiver r;
    TellStart(r, stream);
    int64_t now = 0;
    size_t row = 0, column = 0;
    for (size_t i = 0; i < 2 * base; ++i, now += 1'000'000) {
        if (lost.count(i) == 0) {
            ReceiveMedia(r, stream.media[i].data(), stream.media[i].size(), now);
        }
        for (; row < stream.rows.size() && stream.rowAfter[row] == i; ++row) {
            ReceiveFec(r, stream.rows[row].data(), stream.rows[row].size(), now);
        }
        for (; column < stream.columns.size() && stream.columnAfter[column] == i; ++column) {
            if (column != never && column != last) {
                ReceiveFec(r, stream.columns[column].data(), stream.columns[column].size(), now);
            }
        }
    }
    ASSERT_EQ(r.stats.recovered, 0u);
    ReceiveFec(r, stream.columns[last].data(), stream.columns[last].size(), now);
    EXPECT_EQ(r.stats.recovered, lost.size());
    EXPECT_EQ(r.stats.lost, 0u);
}

TEST(Fec, ASquareOfFourLossesIsBeyondRepairAndAskedFor) {
    const PacketStream stream = MakePacketStream(Units(), 0, kL, kD);
    const size_t base = kL * kD;
    const std::set<size_t> lost = {At(base, 1, 1), At(base, 1, 2), At(base, 2, 1), At(base, 2, 2)};
    const RtpReceiver r = Receive(stream, lost);
    EXPECT_EQ(r.stats.recovered, 0u);
    EXPECT_EQ(r.stats.lost, 4u);
    std::vector<uint16_t> expected;
    for (size_t i : lost) {
        expected.push_back(static_cast<uint16_t>(i));
    }
    EXPECT_EQ(r.nacks, expected);
    EXPECT_TRUE(r.keyframeWanted);
}

struct Lie {
    const char* name;
    void (*change)(Packet& fec);  // on the FEC packet's bytes
};

TEST(Fec, FecPacketsThatLieRepairNothingAndBreakNothing) {
    const PacketStream clean = MakePacketStream(Units(), 0, kL, kD);
    const size_t base = kL * kD;  // the second matrix; its row 1 gets the lie
    const std::vector<Lie> lies = {
        {"length recovery beyond the parity", [](Packet& p) { WriteBe16(p.data() + 14, 0xFFFF); }},
        {"E bit clear", [](Packet& p) { p[16] &= 0x7F; }},
        {"mask set", [](Packet& p) { p[19] = 1; }},
        {"type not XOR", [](Packet& p) { p[24] |= 0x08; }},
        {"N bit set", [](Packet& p) { p[24] |= 0x80; }},
        {"row with offset 2", [](Packet& p) { p[25] = 2; }},
        {"no protected packets", [](Packet& p) { p[26] = 0; }},
        {"other number of columns", [](Packet& p) { p[26] = kL + 1; }},
        {"header cut short", [](Packet& p) { p.resize(kRtpHeaderBytes + 15); }},
        {"not RTP", [](Packet& p) { p[0] = 0x40; }},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        PacketStream stream = clean;
        stream.columns.clear();
        lie.change(stream.rows[base / kL + 1]);
        const RtpReceiver r = Receive(stream, {At(base, 1, 2)});
        EXPECT_EQ(r.stats.recovered, 0u);
        EXPECT_EQ(r.stats.lost, 1u);
        EXPECT_GE(r.stats.malformed, 1u);
        // What comes out is what was sent.
        for (const AccessUnit& unit : r.units) {
            const size_t i = unit.timestamp / 3000;
            ASSERT_LT(i, Units().size());
            EXPECT_TRUE(NalUnits(unit.data) == NalUnits(Units()[i].data));
        }
    }
}

// Residual loss under 5 % random loss, for the record and as a bound.
TEST(Fec, FivePercentRandomLossIsMostlyRepaired) {
    const std::vector<EncodedFrame> units = RealAccessUnits(1280, 720, 60, {0, 30});
    struct Shape {
        int columns, rows;
    };
    for (const Shape shape : {Shape{10, 10}, Shape{5, 5}}) {
        const PacketStream stream = MakePacketStream(units, 0, shape.columns, shape.rows);
        size_t dropped = 0, lost = 0;
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            const std::set<size_t> gone = RandomLoss(stream.media.size(), 0.05, seed);
            RtpReceiver r;
            int64_t now = 0;
            FeedStream(r, stream, gone, now);
            dropped += gone.size();
            lost += r.stats.lost;
        }
        const double sent = 8.0 * stream.media.size();
        std::printf(
            "L=%d D=%d: %zu packets, %.2f %% dropped, %.3f %% left unrepaired, "
            "%.1f %% FEC overhead\n",
            shape.columns, shape.rows, stream.media.size(), 100.0 * dropped / sent,
            100.0 * lost / sent,
            100.0 * (stream.rows.size() + stream.columns.size()) / stream.media.size());
        EXPECT_LT(lost, dropped / 5) << "FEC repairs at least four losses in five";
    }
}

}  // namespace
