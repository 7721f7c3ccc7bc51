// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder on libx264 itself: the pictures' changed areas reach x264 as
// the macroblocks it may leave as they were, and the stream decoded by our
// libavcodec decoder is as close to the source as the whole picture's encode,
// and is that encode where no change is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "TestLog.h"
#include "TestPictures.h"
#include "codec/AvTransforms.h"
#include "codec/BitstreamCheck.h"
#include "codec/H264Decoder.h"
#include "codec/H264Encoder.h"
#include "codec/NalScan.h"
#include "codec/X264Macroblocks.h"

extern "C" {
#include <x264.h>
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kTick = 333333;
// Neither a whole number of macroblocks across nor down.
constexpr int kWidth = 328;
constexpr int kHeight = 184;
constexpr int kPictures = 120;
constexpr int kBitRate = 300000;
// Pictures until the rate control has settled: x264 leaves a macroblock
// alone only where its quantizer is not finer than the last picture's.
constexpr int kSteady = 80;

// Draws changing text-like strokes into an area of an NV12 picture.
void DrawChange(Bytes& nv12, int width, int height, const PixelArea& area, int index) {
    uint8_t* uv = nv12.data() + static_cast<size_t>(width) * height;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            uint32_t h = static_cast<uint32_t>(x / 3 + (y / 3) * 4096 + index * 16777259);
            h = (h ^ (h >> 16)) * 0x7feb352d;
            h = (h ^ (h >> 15)) * 0x846ca68b;
            nv12[static_cast<size_t>(y) * width + x] = (h >> 16) & 1 ? 30 : 225;
            uint8_t* c = uv + static_cast<size_t>(y / 2) * width + (x & ~1);
            c[0] = static_cast<uint8_t>(90 + (index * 7) % 80);
            c[1] = static_cast<uint8_t>(160 - (index * 5) % 60);
        }
    }
}

// The case's pictures: a still screen, its areas redrawn in every picture.
std::vector<Bytes> ChangingPictures(const std::vector<PixelArea>& areas, int count) {
    const Bytes still = MakeScreenPicture(kWidth, kHeight, 0);
    std::vector<Bytes> pictures;
    for (int i = 0; i < count; ++i) {
        pictures.push_back(still);
        for (const PixelArea& area : areas)
            DrawChange(pictures.back(), kWidth, kHeight, area, i);
    }
    return pictures;
}

struct Decoded {
    std::vector<BgraImage> images;
    std::vector<EncodedFrame> units;
};

// Encodes the pictures (the areas told as their changes when tell is true,
// the first picture always whole) and decodes every access unit.
Decoded EncodeAndDecode(const std::vector<Bytes>& pictures, const std::vector<PixelArea>& areas,
                        bool tell, const std::vector<int>& keyAt = {}) {
    Decoded result;
    H264Encoder encoder;
    H264Decoder decoder;
    if (!encoder.Open(kWidth, kHeight, 30, kBitRate, 2 * kBitRate) || !decoder.Open())
        return result;
    for (size_t i = 0; i < pictures.size(); ++i) {
        ChangedAreas changes;
        changes.whole = !tell || i == 0;
        changes.areas = areas;
        const bool key = std::find(keyAt.begin(), keyAt.end(), i) != keyAt.end();
        std::vector<EncodedFrame> units;
        if (!encoder.Encode(pictures[i].data(), static_cast<int64_t>(i) * kTick, key, units,
                            changes) ||
            units.size() != 1)
            return result;
        BgraImage image;
        bool produced = false;
        if (!decoder.Decode(units[0].data.data(), static_cast<uint32_t>(units[0].data.size()),
                            kWidth, kHeight, true, image, produced) ||
            !produced)
            return result;
        result.images.push_back(image);
        result.units.push_back(std::move(units[0]));
    }
    return result;
}

BgraImage Reference(const Bytes& nv12) {
    return NV12toBGRA(nv12.data(), nv12.size(), kWidth, kHeight, kWidth, kHeight);
}

// The BGRA bytes of some areas of a picture, one after another.
Bytes AreaBytes(const std::vector<uint8_t>& bgra, const std::vector<PixelArea>& areas) {
    Bytes bytes;
    for (const PixelArea& a : areas) {
        for (int y = a.top; y < a.bottom; ++y) {
            const uint8_t* row = bgra.data() + (static_cast<size_t>(y) * kWidth + a.left) * 4;
            bytes.insert(bytes.end(), row, row + (a.right - a.left) * 4);
        }
    }
    return bytes;
}

struct Closeness {
    double meanInAreas = 0;  // dB, over the pictures after the first few
    double worstInAreas = 99;
    double meanWhole = 0;
};

Closeness Measure(const Decoded& decoded, const std::vector<Bytes>& pictures,
                  const std::vector<PixelArea>& areas) {
    constexpr int kSettled = 4;  // still parts sharpen over the first pictures
    Closeness c;
    int counted = 0;
    for (size_t i = kSettled; i < decoded.images.size(); ++i) {
        const BgraImage source = Reference(pictures[i]);
        const double inAreas =
            Psnr(AreaBytes(*decoded.images[i], areas), AreaBytes(*source, areas), true);
        c.meanInAreas += inAreas;
        c.worstInAreas = std::min(c.worstInAreas, inAreas);
        c.meanWhole += Psnr(*decoded.images[i], *source, true);
        ++counted;
    }
    c.meanInAreas /= counted;
    c.meanWhole /= counted;
    return c;
}

// A busy area in the middle of every case's pictures: it holds the rate
// control's quantizer up, so x264 may leave the still macroblocks alone in
// every picture (it does not where the quantizer just went finer).
constexpr PixelArea kLoad = {144, 72, 192, 112};

struct ChangeCase {
    const char* name;
    std::vector<PixelArea> areas;
};

const ChangeCase kCases[] = {
    {"TopLeftCorner", {{0, 0, 10, 8}}},
    {"TopRightCorner", {{kWidth - 10, 0, kWidth, 8}}},
    {"BottomLeftCorner", {{0, kHeight - 8, 10, kHeight}}},
    {"BottomRightCorner", {{kWidth - 10, kHeight - 8, kWidth, kHeight}}},
    {"TopEdge", {{150, 0, 170, 6}}},
    {"BottomEdge", {{150, kHeight - 6, 170, kHeight}}},
    {"LeftEdge", {{0, 90, 6, 110}}},
    {"RightEdge", {{kWidth - 6, 90, kWidth, 110}}},
    {"TwoChanges", {{40, 20, 60, 38}, {250, 130, 270, 148}}},
    {"StraddlingMacroblocks", {{12, 14, 36, 34}}},
    {"OneMacroblockExactly", {{32, 48, 48, 64}}},
};

class UnchangedMacroblocksTest : public ::testing::TestWithParam<ChangeCase> {
  protected:
    void SetUp() override { StartTestLog(); }
};

// Told where it changed, the stream shows the changes as well as the whole
// picture's encode does, in every picture, and the rest as well too.
TEST_P(UnchangedMacroblocksTest, ChangedAreasComeBackAsWellAsTheWholeEncode) {
    const ChangeCase& c = GetParam();
    std::vector<PixelArea> changed = c.areas;
    changed.push_back(kLoad);
    const std::vector<Bytes> pictures = ChangingPictures(changed, kPictures);
    const Decoded told = EncodeAndDecode(pictures, changed, true);
    const Decoded whole = EncodeAndDecode(pictures, changed, false);
    ASSERT_EQ(told.images.size(), pictures.size());
    ASSERT_EQ(whole.images.size(), pictures.size());
    const Closeness t = Measure(told, pictures, c.areas);
    const Closeness w = Measure(whole, pictures, c.areas);
    std::printf(
        "%s: in the areas %.2f dB (worst %.2f), whole %.2f; whole encode %.2f (%.2f), %.2f\n",
        c.name, t.meanInAreas, t.worstInAreas, t.meanWhole, w.meanInAreas, w.worstInAreas,
        w.meanWhole);
    EXPECT_GE(t.meanInAreas, w.meanInAreas - 1.0);
    EXPECT_GE(t.worstInAreas, std::min(w.worstInAreas, 30.0) - 3.0);
    EXPECT_GE(t.meanWhole, w.meanWhole - 1.0);
    BitstreamCheck check;
    for (const EncodedFrame& unit : told.units)
        EXPECT_EQ(CheckAccessUnit(check, unit.data.data(), unit.data.size()).kind,
                  StreamBreak::None);
}

INSTANTIATE_TEST_SUITE_P(Areas, UnchangedMacroblocksTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return std::string(info.param.name);
                         });

class TellingTest : public ::testing::Test {
  protected:
    void SetUp() override { StartTestLog(); }
};

// The Linux encoder is the one on libx264 itself.
TEST_F(TellingTest, PlatformEncoderIsX264Itself) {
    ActivationList activations;
    ASSERT_EQ(EnumTransforms(TransformCategory::VideoEncoder, activations), kMediaOk);
    ASSERT_FALSE(activations.empty());
    EXPECT_EQ(activations.front()->name, "x264");
}

// Told nothing, it makes libavcodec's stream byte for byte: the same x264
// parameters, headers and access units.
TEST_F(TellingTest, UntoldStreamIsLibavcodecsStream) {
    const std::vector<PixelArea> areas = {{40, 20, 60, 38}};
    const std::vector<Bytes> pictures = ChangingPictures(areas, 40);
    const Decoded ours = EncodeAndDecode(pictures, areas, false, {25});
    SetTransformEnumeratorForTesting(EnumAvTransforms);
    const Decoded theirs = EncodeAndDecode(pictures, areas, false, {25});
    SetTransformEnumeratorForTesting({});
    ASSERT_EQ(ours.units.size(), pictures.size());
    ASSERT_EQ(theirs.units.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(ours.units[i].keyframe, theirs.units[i].keyframe) << "picture " << i;
        EXPECT_TRUE(ours.units[i].data == theirs.units[i].data) << "picture " << i;
    }
}

// What is told is what x264 leaves alone: an area that changed but is not
// told keeps showing what it was, while the told one follows its source.
// The untold area turns from the plain background to a pattern and back to
// its inverse, so its own detail (which sets its quantizer) stays the same,
// and the told area is large enough to hold the rate control's up.
TEST_F(TellingTest, UntoldChangeIsLeftAsItWas) {
    const PixelArea told = {0, 0, 64, 48}, untold = {240, 96, 288, 128};
    std::vector<Bytes> pictures = ChangingPictures({told}, kSteady + 20);
    for (size_t i = kSteady; i < pictures.size(); ++i) {
        DrawChange(pictures[i], kWidth, kHeight, untold, 7);
        if (i % 2 != 0) {
            for (int y = untold.top; y < untold.bottom; ++y) {
                for (int x = untold.left; x < untold.right; ++x)
                    pictures[i][static_cast<size_t>(y) * kWidth + x] ^= 0xFF;
            }
        }
    }
    const Decoded decoded = EncodeAndDecode(pictures, {told}, true);
    ASSERT_EQ(decoded.images.size(), pictures.size());
    const Bytes before = AreaBytes(*Reference(pictures[kSteady - 1]), {untold});
    for (size_t i = kSteady; i < pictures.size(); ++i) {
        const Bytes shown = AreaBytes(*decoded.images[i], {untold});
        const Bytes now = AreaBytes(*Reference(pictures[i]), {untold});
        EXPECT_GT(Psnr(shown, before, true), 35.0) << "picture " << i;
        EXPECT_LT(Psnr(shown, now, true), 15.0) << "picture " << i;
    }
    const Closeness c = Measure(decoded, pictures, {told});
    EXPECT_GT(c.worstInAreas, 22.0);
}

// Where nothing changes the stream shows the same bytes from picture to
// picture once the rate control has settled, beyond a macroblock around the
// told area (deblocking reaches across its edge); x264 sharpens them only
// in a picture whose quantizer went finer. The whole encode searches them
// again in every picture and changes them more often.
TEST_F(TellingTest, UnchangedPartsStayIdentical) {
    const PixelArea told = {0, 0, 64, 48};
    const std::vector<PixelArea> around = {{0, 64, kWidth, kHeight}, {80, 0, kWidth, 64}};
    const std::vector<Bytes> pictures = ChangingPictures({told}, kSteady + 40);
    auto sameAround = [&](bool tell) {
        const Decoded decoded = EncodeAndDecode(pictures, {told}, tell);
        int same = 0;
        for (size_t i = kSteady; i < decoded.images.size(); ++i)
            same +=
                AreaBytes(*decoded.images[i], around) == AreaBytes(*decoded.images[i - 1], around);
        return decoded.images.size() == pictures.size() ? same : -1;
    };
    const int same = sameAround(true), sameWhole = sameAround(false);
    std::printf("unchanged parts the same as in the picture before: %d of 40 (whole encode %d)\n",
                same, sameWhole);
    EXPECT_GE(same, 34);
    EXPECT_GT(same, sameWhole);
}

// A picture told unchanged after settled ones decodes close to the one
// before it (the cheap picture lowers the quantizer, and x264 sharpens what
// the last one left coarser).
TEST_F(TellingTest, PictureToldUnchangedStaysClose) {
    const PixelArea told = {0, 0, 64, 48};
    std::vector<Bytes> pictures = ChangingPictures({told}, kSteady + 1);
    pictures[kSteady] = pictures[kSteady - 1];
    H264Encoder encoder;
    H264Decoder decoder;
    ASSERT_TRUE(encoder.Open(kWidth, kHeight, 30, kBitRate, 2 * kBitRate));
    ASSERT_TRUE(decoder.Open());
    BgraImage last;
    for (int i = 0; i <= kSteady; ++i) {
        ChangedAreas changes;
        changes.whole = i == 0;
        if (i != kSteady)
            changes.areas = {told};
        std::vector<EncodedFrame> units;
        ASSERT_TRUE(encoder.Encode(pictures[i].data(), i * kTick, false, units, changes));
        ASSERT_EQ(units.size(), 1u);
        BgraImage image;
        bool produced = false;
        ASSERT_TRUE(decoder.Decode(units[0].data.data(), units[0].data.size(), kWidth, kHeight,
                                   true, image, produced));
        ASSERT_TRUE(produced);
        if (i == kSteady) {
            EXPECT_GT(Psnr(*image, *last, true), 40.0);
        }
        last = image;
    }
}

// Keyframes asked for still come, whole and with the header, and the
// pictures after them are told again.
TEST_F(TellingTest, KeyframesOnRequestStillWork) {
    const std::vector<PixelArea> areas = {{12, 14, 36, 34}};
    const std::vector<Bytes> pictures = ChangingPictures(areas, 60);
    const Decoded decoded = EncodeAndDecode(pictures, areas, true, {17, 40});
    ASSERT_EQ(decoded.units.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        const EncodedFrame& unit = decoded.units[i];
        const NalScanResult scan = ScanNalUnits(unit.data.data(), unit.data.size());
        const bool key = i == 0 || i == 17 || i == 40;
        EXPECT_EQ(unit.keyframe, key) << "picture " << i;
        EXPECT_EQ(scan.hasSps, key) << "picture " << i;
    }
    // A viewer starting at the second keyframe sees the whole picture.
    H264Decoder late;
    ASSERT_TRUE(late.Open());
    for (size_t i = 40; i < pictures.size(); ++i) {
        BgraImage image;
        bool produced = false;
        ASSERT_TRUE(late.Decode(decoded.units[i].data.data(), decoded.units[i].data.size(), kWidth,
                                kHeight, true, image, produced));
        ASSERT_TRUE(produced);
        EXPECT_GT(Psnr(*image, *Reference(pictures[i]), true), 30.0) << "picture " << i;
    }
}

// The flags themselves: macroblocks in raster order over the picture rounded
// up to whole macroblocks; each one an area touches is changed.
TEST(MacroblockFlagsTest, AreasMarkTheMacroblocksTheyTouch) {
    struct Case {
        PixelArea area;
        std::vector<int> changed;  // indexes in a 21 x 12 grid
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, {0}},
        {{15, 15, 17, 17}, {0, 1, 21, 22}},
        {{kWidth - 1, 0, kWidth, 1}, {20}},
        {{0, kHeight - 1, 1, kHeight}, {11 * 21}},
        {{kWidth - 2, kHeight - 2, kWidth, kHeight}, {11 * 21 + 20}},
        {{16, 16, 32, 32}, {22}},
        {{-5, -5, 3, 3}, {0}},
        {{400, 10, 500, 20}, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> info;
        ASSERT_TRUE(MarkConstantMacroblocks({false, {c.area}}, kWidth, kHeight, info));
        ASSERT_EQ(info.size(), 21u * 12u);
        for (size_t i = 0; i < info.size(); ++i) {
            const bool changed =
                std::find(c.changed.begin(), c.changed.end(), i) != c.changed.end();
            EXPECT_EQ(info[i], changed ? 0 : X264_MBINFO_CONSTANT)
                << "area " << c.area.left << "," << c.area.top << " macroblock " << i;
        }
    }
    std::vector<uint8_t> info;
    EXPECT_FALSE(MarkConstantMacroblocks(ChangedAreas{}, kWidth, kHeight, info));
}

}  // namespace
