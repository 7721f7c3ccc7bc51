// SPDX-License-Identifier: GPL-3.0-or-later
// The receiver on real streams: reordering and duplicates, a viewer that
// joins in the middle of a picture group, and a loss nothing repairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "RtpTestSupport.h"

namespace {

const std::vector<EncodedFrame>& Units() {
    static const std::vector<EncodedFrame> units = RealAccessUnits(640, 360, 30, {0, 15});
    return units;
}

const PacketStream& Stream() {
    static const PacketStream stream = MakePacketStream(Units(), 65400, 0, 0);
    return stream;
}

// The indexes into Units() of what came out.
std::vector<size_t> UnitsOut(const RtpReceiver& r) {
    std::vector<size_t> out;
    for (const AccessUnit& unit : r.units) {
        const size_t i = unit.timestamp / 3000;
        EXPECT_LT(i, Units().size());
        if (i < Units().size()) {
            EXPECT_TRUE(NalUnits(unit.data) == NalUnits(Units()[i].data)) << "unit " << i;
        }
        out.push_back(i);
    }
    return out;
}

std::vector<size_t> Range(size_t from, size_t to) {
    std::vector<size_t> out;
    for (size_t i = from; i < to; ++i) {
        out.push_back(i);
    }
    return out;
}

void Feed(RtpReceiver& r, const std::vector<const Packet*>& packets, int64_t& now) {
    for (const Packet* p : packets) {
        ReceiveMedia(r, p->data(), p->size(), now);
        now += 1'000'000;
    }
    now += r.times.lossDeadlineNs;
    PollReceiver(r, now);
}

TEST(Receiver, ReorderedAndDuplicatedPacketsGiveTheStreamInOrder) {
    struct Case {
        const char* name;
        size_t window;    // packets shuffled within windows of this size
        size_t everyNth;  // every n-th packet comes twice (0: none)
    };
    for (const Case c : {Case{"reordered", 8, 0}, Case{"duplicated", 1, 3}, Case{"both", 16, 2}}) {
        SCOPED_TRACE(c.name);
        std::vector<const Packet*> order;
        for (const Packet& p : Stream().media) {
            order.push_back(&p);
        }
        std::mt19937 random(7);
        for (size_t at = 0; at < order.size(); at += c.window) {
            std::shuffle(order.begin() + at, order.begin() + std::min(order.size(), at + c.window),
                         random);
        }
        size_t twice = 0;
        if (c.everyNth > 0) {
            for (size_t i = order.size(); i-- > 0;) {
                if (i % c.everyNth == 0) {
                    order.insert(order.begin() + i + 1, order[i]);
                    ++twice;
                }
            }
        }
        RtpReceiver r;
        TellStart(r, Stream());
        int64_t now = 0;
        Feed(r, order, now);
        EXPECT_EQ(r.stats.duplicates, twice);
        EXPECT_EQ(r.stats.lost, 0u);
        EXPECT_TRUE(r.nacks.empty());
        EXPECT_EQ(UnitsOut(r), Range(0, Units().size()));
    }
}

// Index of the first media packet of unit i.
size_t FirstPacketOf(size_t unit) {
    for (size_t k = 0; k < Stream().media.size(); ++k) {
        const Packet& p = Stream().media[k];
        const uint32_t ts = static_cast<uint32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
        if (ts == unit * 3000) {
            return k;
        }
    }
    return Stream().media.size();
}

TEST(Receiver, AJoinerInTheMiddleOfAPictureGroupStartsAtTheNextKeyframe) {
    for (size_t from : {FirstPacketOf(5) + 1, FirstPacketOf(5), FirstPacketOf(14) + 1}) {
        SCOPED_TRACE(from);
        std::vector<const Packet*> order;
        for (size_t k = from; k < Stream().media.size(); ++k) {
            order.push_back(&Stream().media[k]);
        }
        RtpReceiver r;
        int64_t now = 0;
        Feed(r, order, now);
        EXPECT_EQ(UnitsOut(r), Range(15, Units().size()));
        EXPECT_GT(r.stats.skippedUnits + r.stats.droppedUnits, 0u);
        EXPECT_FALSE(r.keyframeWanted);
    }
}

TEST(Receiver, ALossNothingRepairsIsAskedForThenGivenUpUntilTheNextKeyframe) {
    const size_t gone = FirstPacketOf(6) + 1;
    std::vector<const Packet*> order;
    for (size_t k = 0; k < Stream().media.size(); ++k) {
        if (k != gone) {
            order.push_back(&Stream().media[k]);
        }
    }
    RtpReceiver r;
    TellStart(r, Stream());
    int64_t now = 0;
    for (size_t k = 0; k < order.size() && r.nacks.empty(); ++k) {
        ReceiveMedia(r, order[k]->data(), order[k]->size(), now);
    }
    ASSERT_EQ(r.nacks, std::vector<uint16_t>{});  // no time has passed yet
    PollReceiver(r, now + r.times.fecWaitNs);
    EXPECT_EQ(r.nacks, std::vector<uint16_t>{static_cast<uint16_t>(65400 + gone)});
    EXPECT_EQ(UnitsOut(r), Range(0, 6));  // held back behind the gap
    EXPECT_FALSE(r.keyframeWanted);

    r = RtpReceiver{};
    TellStart(r, Stream());
    now = 0;
    Feed(r, order, now);
    EXPECT_EQ(r.stats.lost, 1u);
    EXPECT_EQ(r.stats.droppedUnits, 1u);
    EXPECT_TRUE(r.keyframeWanted);
    std::vector<size_t> expected = Range(0, 6);
    const std::vector<size_t> after = Range(15, Units().size());
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(UnitsOut(r), expected);

    // The lost packet coming late changes nothing.
    ReceiveMedia(r, Stream().media[gone].data(), Stream().media[gone].size(), now);
    EXPECT_EQ(r.stats.duplicates, 1u);
    EXPECT_EQ(UnitsOut(r), expected);
}

TEST(Receiver, AJumpFarAheadStartsAfreshAtTheNextKeyframe) {
    RtpReceiver r;
    TellStart(r, Stream());
    int64_t now = 0;
    std::vector<const Packet*> first;
    for (size_t k = 0; k < FirstPacketOf(3); ++k) {
        first.push_back(&Stream().media[k]);
    }
    Feed(r, first, now);
    // The sender starts again 30000 numbers on: what came before its first
    // packet there is unknown, so the stream goes on at its next keyframe.
    const PacketStream again = MakePacketStream(Units(), (65400 + 30000) & 0xFFFF, 0, 0);
    std::vector<const Packet*> second;
    for (const Packet& p : again.media) {
        second.push_back(&p);
    }
    Feed(r, second, now);
    std::vector<size_t> expected = Range(0, 3);
    const std::vector<size_t> after = Range(15, Units().size());
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(UnitsOut(r), expected);
}

// A unit's first packets lost: its parameter sets or first slice. Whatever
// comes first after the loss, the unit is not taken without them (each unit
// out is checked against the sent one), and the stream goes on at the next
// keyframe; with the start known from the offer, FEC rebuilds the stream's
// first packet and the first unit comes whole.
TEST(Receiver, AUnitWhoseFirstPacketsAreLostIsNeverTakenWithoutThem) {
    const PacketStream protectedStream = MakePacketStream(Units(), 65400, 5, 5);
    struct Case {
        const char* name;
        size_t from;       // the first packet lost
        size_t count;      // how many
        bool startKnown;   // the offer named 65400
        bool fec;          // FEC packets come too
        size_t firstUnit;  // the first unit out
    };
    const size_t key = FirstPacketOf(15);
    for (const Case c : {Case{"stream's first packet", 0, 1, false, false, 15},
                         Case{"stream's first two", 0, 2, false, false, 15},
                         Case{"first packet, start known, FEC", 0, 1, true, true, 0},
                         Case{"a keyframe's first packet", key, 1, true, false, 0},
                         Case{"a keyframe's first two", key, 2, true, false, 0}}) {
        SCOPED_TRACE(c.name);
        std::set<size_t> lost;
        for (size_t k = c.from; k < c.from + c.count; ++k) {
            lost.insert(k);
        }
        RtpReceiver r;
        if (c.startKnown) {
            TellStart(r, Stream());
        }
        int64_t now = 0;
        if (c.fec) {
            FeedStream(r, protectedStream, lost, now);
        } else {
            std::vector<const Packet*> order;
            for (size_t k = 0; k < Stream().media.size(); ++k) {
                if (lost.count(k) == 0) {
                    order.push_back(&Stream().media[k]);
                }
            }
            Feed(r, order, now);
        }
        const std::vector<size_t> out = UnitsOut(r);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.front(), c.firstUnit);
        if (c.from == key) {
            EXPECT_EQ(out, Range(0, 15)) << "the broken keyframe and what follows it dropped";
            EXPECT_TRUE(r.keyframeWanted);
        } else {
            EXPECT_EQ(out.back(), Units().size() - 1);
        }
    }
}

}  // namespace
