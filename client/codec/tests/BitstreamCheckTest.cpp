// SPDX-License-Identifier: GPL-3.0-or-later
// The bitstream check on real x264 access units (in order, with units left
// out, restarted at an IDR) and on hand-written parameter sets of the forms
// other encoders use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestPictures.h"
#include "codec/BitstreamCheck.h"

namespace {

// Feeds access units one at a time to a BitstreamCheck and compares the break reported for each
// with the expected one. The units come from two sources: screen pictures run through the encoder,
// and NAL units that BitWriter and the Write functions build bit by bit. The check object carries
// parameter sets and the frame number chain from call to call, so the order of units within a test
// matters, and a case that needs a clean start makes its own object.
std::vector<EncodedFrame> Stream(int count, const std::vector<int>& keyAt = {}) {
    return EncodeScreenSequence(320, 240, count, keyAt);
}

BreakFound Check(BitstreamCheck& check, const EncodedFrame& unit) {
    return CheckAccessUnit(check, unit.data.data(), unit.data.size());
}

// The keyframe at unit 30 makes the numbering restart in mid-stream, which must not look like a
// gap.
TEST(BitstreamCheckTest, RealStreamInOrderHasNoBreak) {
    std::vector<EncodedFrame> stream = Stream(70, {30});
    ASSERT_EQ(stream.size(), 70u);
    BitstreamCheck check;
    for (size_t i = 0; i < stream.size(); ++i)
        EXPECT_EQ(Check(check, stream[i]).kind, StreamBreak::None) << "unit " << i;
    EXPECT_TRUE(check.started);
}

TEST(BitstreamCheckTest, UnitsLeftOutAreAGapUntilTheNextIdr) {
    std::vector<EncodedFrame> stream = Stream(12, {8});
    ASSERT_EQ(stream.size(), 12u);
    ASSERT_TRUE(stream[8].keyframe);
    // Counting from the IDR, a unit's frame number equals its index here. With 2 and 3 dropped,
    // unit 4 carries 4 where 2 should follow unit 1, hence got 4 and expected 2.
    const struct {
        const char* name;
        std::vector<int> dropped;
        int breakAt;  // the unit that shows the gap
        int got, expected;
    } cases[] = {
        {"one picture", {4}, 5, 5, 4},
        {"two pictures", {2, 3}, 4, 4, 2},
        {"the first after the IDR", {1}, 2, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitstreamCheck check;
        // The loop runs past the keyframe at 8, so each case also covers the return to a fresh
        // chain.
        for (int i = 0; i < 12; ++i) {
            if (std::find(c.dropped.begin(), c.dropped.end(), i) != c.dropped.end())
                continue;
            BreakFound found = Check(check, stream[i]);
            if (i == c.breakAt) {
                EXPECT_EQ(found.kind, StreamBreak::FrameNumGap);
                EXPECT_EQ(found.got, c.got);
                EXPECT_EQ(found.expected, c.expected);
            } else {
                // The chain goes on from the unit that showed the gap, and
                // the IDR starts a new one.
                EXPECT_EQ(found.kind, StreamBreak::None) << "unit " << i;
            }
        }
    }
}

TEST(BitstreamCheckTest, SliceWithoutItsParameterSetsIsABreak) {
    std::vector<EncodedFrame> stream = Stream(3);
    ASSERT_EQ(stream.size(), 3u);
    BitstreamCheck check;
    BreakFound found = Check(check, stream[1]);  // never saw the keyframe's sets
    EXPECT_EQ(found.kind, StreamBreak::MissingParameterSet);
    // For a missing set, got holds the id the slice asked for, here 0.
    EXPECT_EQ(found.got, 0);
    EXPECT_EQ(Check(check, stream[0]).kind, StreamBreak::None);
    EXPECT_EQ(Check(check, stream[1]).kind, StreamBreak::None);
    // Reset forgets the sets too, so unit 2, which would have followed unit 1 without a break, now
    // has nothing to refer to.
    check.Reset();
    EXPECT_EQ(Check(check, stream[2]).kind, StreamBreak::MissingParameterSet);
}

// Writes RBSP bits and wraps them as one NAL unit with its start code and
// emulation prevention bytes.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // 8 means the last byte is full, so the first Bit call appends a byte before anything touches
    // back().
    int used = 8;
    void Bit(int b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        // Bits fill each byte from the most significant end, as H.264 reads them.
        bytes.back() |= static_cast<uint8_t>((b & 1) << (7 - used));
        ++used;
    }
    void Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            Bit(static_cast<int>((value >> i) & 1));
    }
    // Unsigned Exp-Golomb: value + 1 in binary, preceded by one zero fewer than it has digits. For
    // 3, v is 4 and length is 2, giving 00 then 100.
    void Ue(uint32_t value) {
        uint32_t v = value + 1;
        int length = 0;
        while ((v >> length) > 1)
            ++length;
        Bits(0, length);
        Bits(v, length + 1);
    }
    // Signed values map to alternating codes: 1 becomes 1, -1 becomes 2, 2 becomes 3 and -2
    // becomes 4.
    void Se(int32_t value) { Ue(value > 0 ? 2 * value - 1 : -2 * value); }
    // Call this once, after the last field: it adds the stop bit to the stored bytes themselves.
    std::vector<uint8_t> Nal(uint8_t header) {
        Bit(1);  // rbsp_stop_one_bit
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        int zeros = 0;
        for (uint8_t b : bytes) {
            // Two zeros followed by a byte of 0 to 3 could pass for a start code, so 0 0 1 goes
            // out as 0 0 3 1. The count restarts after the inserted 3.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }
};

// One row of the parameter set table; the fields pick the branches WriteSps takes. log2MaxFrameNum
// must be at least 4, because it is written as an unsigned difference from 4, and it also sets the
// width of frame_num in WriteSlice.
struct SpsForm {
    const char* name;
    uint32_t profile;
    bool scalingMatrix;
    bool separatePlanes;
    uint32_t log2MaxFrameNum;
    uint32_t pocType;
    bool gapsAllowed;
};

std::vector<uint8_t> WriteSps(const SpsForm& f) {
    BitWriter w;
    w.Bits(f.profile, 8);
    w.Bits(0, 8);
    w.Bits(40, 8);
    w.Ue(0);  // seq_parameter_set_id
    // Only the high profiles carry the chroma, bit depth and scaling fields. For 66 and 77 the
    // frame number length follows the id directly.
    if (f.profile == 100 || f.profile == 244) {
        // Chroma format 3 is 4:4:4, the only one followed by the separate planes bit.
        w.Ue(f.separatePlanes ? 3 : 1);
        if (f.separatePlanes)
            w.Bit(1);
        w.Ue(0);
        w.Ue(0);
        w.Bit(0);
        w.Bit(f.scalingMatrix ? 1 : 0);
        if (f.scalingMatrix) {
            // 4:4:4 has twelve scaling lists instead of eight. Odd ones are present and even ones
            // absent, so a reader has to handle both; the first six hold 16 entries and the rest
            // 64.
            for (int i = 0; i < (f.separatePlanes ? 12 : 8); ++i) {
                w.Bit(i % 2);
                if (i % 2) {
                    // A reader stops taking deltas once the running scale reaches 0. Starting from
                    // 8, the first delta gives 16 and the later ones move it between 16 and 17, so
                    // the whole list is read.
                    for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
                        w.Se(j == 0 ? 8 : (j % 3) - 1);
                }
            }
        }
    }
    w.Ue(f.log2MaxFrameNum - 4);
    w.Ue(f.pocType);
    // Type 2 adds no fields of its own, so neither branch runs for it.
    if (f.pocType == 0) {
        w.Ue(2);
    } else if (f.pocType == 1) {
        w.Bit(0);
        w.Se(-2);
        w.Se(3);
        w.Ue(3);
        for (int i = 0; i < 3; ++i)
            w.Se(i - 1);
    }
    w.Ue(1);  // max_num_ref_frames
    w.Bit(f.gapsAllowed ? 1 : 0);
    // Sizes are stored in macroblocks minus one: 20 x 16 is 320 and 15 x 16 is 240.
    w.Ue(19);  // 320 wide
    w.Ue(14);  // 240 high
    w.Bit(1);  // frame_mbs_only_flag
    return w.Nal(0x67);
}

// Picture set 0 pointing at sequence set 0, the ids that WriteSlice and WriteSps use.
std::vector<uint8_t> WritePps() {
    BitWriter w;
    w.Ue(0);
    w.Ue(0);
    w.Bit(0);
    return w.Nal(0x68);
}

std::vector<uint8_t> WriteSlice(const SpsForm& f, bool idr, uint32_t frameNum, bool reference) {
    BitWriter w;
    w.Ue(0);            // first_mb_in_slice
    w.Ue(idr ? 7 : 5);  // slice_type
    w.Ue(0);            // pic_parameter_set_id
    // The two-bit plane id comes before frame_num; a reader that ignored it would take the number
    // two bits early.
    if (f.separatePlanes)
        w.Bits(0, 2);
    w.Bits(frameNum, static_cast<int>(f.log2MaxFrameNum));
    w.Bits(0, 24);  // the rest of a slice, as far as the check cares
    // The low five bits are the NAL type, 5 for IDR and 1 for other slices. The two bits above
    // them are nonzero for a reference picture, so 0x01 marks one nothing refers to.
    uint8_t header = idr ? 0x65 : (reference ? 0x41 : 0x01);
    return w.Nal(header);
}

// A keyframe unit: the sequence set, the picture set and an IDR slice.
std::vector<uint8_t> WriteKeyUnit(const SpsForm& f) {
    std::vector<uint8_t> key = WriteSps(f);
    std::vector<uint8_t> pps = WritePps();
    std::vector<uint8_t> idr = WriteSlice(f, true, 0, true);
    // The sets go ahead of the slice, which can't be read without them.
    key.insert(key.end(), pps.begin(), pps.end());
    key.insert(key.end(), idr.begin(), idr.end());
    return key;
}

TEST(BitstreamCheckTest, ParameterSetFormsAndFrameNumbers) {
    const SpsForm forms[] = {
        {"baseline, poc type 2", 66, false, false, 4, 2, false},
        {"main, poc type 0, long numbers", 77, false, false, 16, 0, false},
        {"high, scaling lists, poc type 1", 100, true, false, 5, 1, false},
        {"high 4:4:4, separate colour planes", 244, true, true, 6, 0, false},
    };
    for (const SpsForm& f : forms) {
        SCOPED_TRACE(f.name);
        const uint32_t max = 1u << f.log2MaxFrameNum;
        BitstreamCheck check;
        std::vector<uint8_t> key = WriteKeyUnit(f);
        ASSERT_EQ(CheckAccessUnit(check, key.data(), key.size()).kind, StreamBreak::None);
        ASSERT_TRUE(check.started);
        ASSERT_TRUE(check.sequences[0].known);
        EXPECT_EQ(check.sequences[0].log2MaxFrameNum, static_cast<int>(f.log2MaxFrameNum));
        EXPECT_EQ(check.sequences[0].picOrderCntType, static_cast<int>(f.pocType));
        EXPECT_EQ(check.sequences[0].separateColourPlane, f.separatePlanes);
        // Reference pictures count up and wrap; a non-reference picture takes
        // the next number without using it up.
        uint32_t n = 0;
        // Forty steps take the 4-bit numbers round twice and the 5-bit ones once; the 6-bit and
        // 16-bit forms don't wrap.
        for (int i = 0; i < 40; ++i) {
            n = (n + 1) % max;
            std::vector<uint8_t> plain = WriteSlice(f, false, n, false);
            EXPECT_EQ(CheckAccessUnit(check, plain.data(), plain.size()).kind, StreamBreak::None);
            std::vector<uint8_t> ref = WriteSlice(f, false, n, true);
            EXPECT_EQ(CheckAccessUnit(check, ref.data(), ref.size()).kind, StreamBreak::None);
        }
        // Skips one number. In the 4-bit form n ends at 8, so the slice carries 10 where 9 is
        // expected.
        std::vector<uint8_t> skipped = WriteSlice(f, false, (n + 2) % max, true);
        BreakFound found = CheckAccessUnit(check, skipped.data(), skipped.size());
        EXPECT_EQ(found.kind, StreamBreak::FrameNumGap);
        EXPECT_EQ(found.got, static_cast<int>((n + 2) % max));
        EXPECT_EQ(found.expected, static_cast<int>((n + 1) % max));
    }
}

TEST(BitstreamCheckTest, GapsAllowedBySequenceAreNoBreak) {
    SpsForm f{"gaps allowed", 77, false, false, 4, 0, true};
    BitstreamCheck check;
    std::vector<uint8_t> key = WriteKeyUnit(f);
    ASSERT_EQ(CheckAccessUnit(check, key.data(), key.size()).kind, StreamBreak::None);
    // The IDR had number 0, so 5 leaves out 1 to 4, which this sequence set permits.
    std::vector<uint8_t> skipped = WriteSlice(f, false, 5, true);
    EXPECT_EQ(CheckAccessUnit(check, skipped.data(), skipped.size()).kind, StreamBreak::None);
}

TEST(BitstreamCheckTest, ShortOrOddBytesAreLeftToTheDecoder) {
    // These hold no readable slice: no start code, a header with nothing after it, a cut-off set,
    // or zeros with no 1 bit to end the first Exp-Golomb code. They must give None, not a missing
    // set.
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0, 0, 1},
        {0, 0, 1, 0x41},
        {0, 0, 0, 1, 0x67, 0x64},
        {0, 0, 1, 0x65, 0},
        {0, 0, 1, 0x41, 0, 0, 0, 0, 0, 0},
        {1, 2, 3, 4, 5},
    };
    for (const std::vector<uint8_t>& bytes : inputs) {
        BitstreamCheck check;
        EXPECT_EQ(CheckAccessUnit(check, bytes.data(), bytes.size()).kind, StreamBreak::None)
            << bytes.size() << " bytes";
    }
}

}  // namespace
