// SPDX-License-Identifier: GPL-3.0-or-later
// The scaler's fast rows (the exact halving, the 128- and 256-bit rows, both
// threads) against the plain reference written from the definition, byte
// for byte, on random pictures at the monitors' ratios and at odd sizes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "capture/EncodeSize.h"
#include "capture/FrameConversion.h"

namespace {

std::vector<uint8_t> RandomPicture(int width, int height, uint32_t seed) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(seed);
    for (size_t i = 0; i < picture.size(); i += 4) {
        const uint32_t bits = random();
        for (int c = 0; c < 4; ++c)
            picture[i + c] = static_cast<uint8_t>(bits >> (8 * c));
    }
    return picture;
}

// The first byte that differs, as "pixel x,y channel c: got g, want w".
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            int width) {
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + " against " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            const size_t pixel = i / 4;
            return "pixel " + std::to_string(pixel % width) + "," + std::to_string(pixel / width) +
                   " channel " + std::to_string(i % 4) + ": got " + std::to_string(got[i]) +
                   ", want " + std::to_string(want[i]);
        }
    }
    return "";
}

struct ScaleCase {
    int sw, sh, tw, th;
};

// Every kernel this processor has, the default pick included, through one
// context that has held other sizes before (its tables must follow).
void ExpectAllMatchReference(const ScaleCase& c, uint32_t seed, ScalerContext& scaler) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.tw) +
                 "x" + std::to_string(c.th));
    const auto picture = RandomPicture(c.sw, c.sh, seed);
    std::vector<uint8_t> want, got;
    ScaleBGRAReference(picture.data(), c.sw, c.sh, c.tw, c.th, want);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.tw) * c.th * 4);
    ASSERT_TRUE(ScaleBGRA(&scaler, picture.data(), c.sw, c.sh, c.tw, c.th, got));
    EXPECT_EQ(FirstDifference(got, want, c.tw), "") << "default rows";
    int ran = 0;
    for (ScaleRows rows : {ScaleRows::Scalar, ScaleRows::Sse2, ScaleRows::Avx2}) {
        got.assign(3, 0xAB);
        if (!ScaleBGRAUsing(rows, &scaler, picture.data(), c.sw, c.sh, c.tw, c.th, got))
            continue;
        ++ran;
        EXPECT_EQ(FirstDifference(got, want, c.tw), "") << "rows " << static_cast<int>(rows);
    }
    EXPECT_GE(ran, 1);
}

TEST(ScaleBGRA, FastRowsMatchTheReferenceAtMonitorSizes) {
    // The capture thread's own targets for the monitors that are scaled:
    // exact halves (3840 x 2160, 5120 x 2880), 4:3 (2560 x 1440) and the
    // uneven ratios of wide, tall and one-pixel-too-large screens.
    const ScaleCase monitors[] = {
        {3840, 2160, 0, 0}, {2560, 1440, 0, 0}, {2560, 1600, 0, 0}, {3440, 1440, 0, 0},
        {2736, 1824, 0, 0}, {1921, 1081, 0, 0}, {4097, 2161, 0, 0}, {1921, 1080, 0, 0},
        {5120, 2880, 0, 0}, {1920, 1200, 0, 0},
    };
    ScalerContext scaler;
    uint32_t seed = 1;
    for (ScaleCase c : monitors) {
        const EncodeSize encode = ComputeEncodeSize(c.sw, c.sh);
        ASSERT_TRUE(encode.scaling) << c.sw << "x" << c.sh;
        c.tw = encode.width;
        c.th = encode.height;
        ExpectAllMatchReference(c, seed++, scaler);
    }
}

TEST(ScaleBGRA, FastRowsMatchTheReferenceAtOddSizes) {
    const ScaleCase cases[] = {
        {2560, 1600, 1280, 800},   // halved, the target a multiple of the vector width
        {2, 2, 1, 1},              // halved to one pixel
        {3, 3, 1, 1},              // one pixel from three
        {3, 2, 2, 1},              // partly covered pixels both ways
        {1, 1, 1, 1},              // the same size
        {66, 4, 33, 2},            // halved, odd target width: the vector rows' tail
        {8194, 2, 4097, 1},        // halved, long row, odd width
        {46, 130, 23, 65},         // halved, both threads, odd sizes
        {37, 9, 19, 5},            // uneven ratio below the vector width
        {301, 203, 150, 101},      // almost halved
        {1001, 601, 333, 200},     // three to one: longer runs
        {3000, 70, 401, 69},       // runs of 8 padded to even, both threads
        {7, 5, 11, 9},             // stretched
        {640, 480, 641, 479},      // stretched across, shrunk down
        {1922, 1082, 1921, 1081},  // the mildest shrink: runs of two
    };
    ScalerContext scaler;
    uint32_t seed = 100;
    for (const ScaleCase& c : cases)
        ExpectAllMatchReference(c, seed++, scaler);
}

// The reference itself against values worked out by hand, so that fast
// rows and reference cannot agree on a wrong sum.
TEST(ScaleBGRA, ReferenceGivesTheCoveredMeans) {
    std::vector<uint8_t> out;
    // 2 x 2 to 1 x 1: the rounded mean of the four.
    const uint8_t square[16] = {0, 10, 255, 1, 1, 20, 255, 2, 2, 30, 254, 3, 3, 41, 254, 4};
    ScaleBGRAReference(square, 2, 2, 1, 1, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 25, 255, 3}));
    // 3 x 1 to 2 x 1: pixel 1 is half in each output pixel, so the outputs
    // are (2a + b) / 3 and (b + 2c) / 3.
    const uint8_t line[12] = {30, 0, 90, 0, 60, 0, 0, 0, 90, 255, 0, 0};
    ScaleBGRAReference(line, 3, 1, 2, 1, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{40, 0, 60, 0, 80, 170, 0, 0}));
}

}  // namespace
