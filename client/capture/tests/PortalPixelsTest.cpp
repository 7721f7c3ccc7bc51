// SPDX-License-Identifier: GPL-3.0-or-later
// The screen-cast pixel work: channel order, row strides, damaged parts
// that reach past the picture, and a picture handed over unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/PortalPixels.h"

namespace {

// Runs the copy, clip and compare functions of PortalPixels.h over a 7 x 5 picture in which each
// pixel's colour is worked out from its own coordinates. Source lays that picture out in a given
// channel order and stride, and the copy tests work out the same formulas again for each target
// pixel, so a swapped channel or a shifted row or column gives a wrong number. The compare test
// instead sets two copies of one picture, with different strides, against each other after
// changing a single byte.
constexpr int kWidth = 7;
constexpr int kHeight = 5;

// A source picture in format, rows of stride bytes, pixel (x, y) having
// red x * 30 + 1, green y * 40 + 2, blue x + y + 3 and fourth byte 200.
std::vector<uint8_t> Source(CastPixelFormat format, int stride) {
    // Row padding keeps 0xEE (238), a value no pixel byte takes, so padding copied as picture
    // shows up as a mismatch.
    std::vector<uint8_t> bytes(size_t(stride) * kHeight, 0xEE);
    const bool rgb = format == CastPixelFormat::RGBx || format == CastPixelFormat::RGBA;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &bytes[size_t(y) * stride + x * 4];
            // The largest values are 181, 162 and 13, so nothing wraps in a byte and the tests can
            // compare with the plain integer formulas.
            const uint8_t r = uint8_t(x * 30 + 1), g = uint8_t(y * 40 + 2), b = uint8_t(x + y + 3);
            p[0] = rgb ? r : b;
            p[1] = g;
            p[2] = rgb ? b : r;
            p[3] = 200;
        }
    }
    return bytes;
}

struct FormatCase {
    CastPixelFormat format;
    int stride;
};

std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    // Indexed by the enum's numeric value, so the names must stay in the order of CastPixelFormat.
    static const char* const kNames[] = {"BGRx", "BGRA", "RGBx", "RGBA"};
    // Test names must be unique and hold only letters, digits and underscores; two of the cases
    // share stride 64 and are told apart by the format.
    return std::string(kNames[int(info.param.format)]) + "_stride" +
           std::to_string(info.param.stride);
}

class CastCopy : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CastCopy, WholePictureComesOutAsBgra) {
    const FormatCase& c = GetParam();
    std::vector<uint8_t> source = Source(c.format, c.stride);
    // No expected byte is 0, so a pixel the copy skips fails too.
    std::vector<uint8_t> target(size_t(kWidth) * kHeight * 4, 0);
    CopyCastRegion(source.data(), c.stride, c.format, {0, 0, kWidth, kHeight}, target.data(),
                   kWidth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &target[(size_t(y) * kWidth + x) * 4];
            EXPECT_EQ(p[0], x + y + 3) << x << "," << y;
            EXPECT_EQ(p[1], y * 40 + 2) << x << "," << y;
            EXPECT_EQ(p[2], x * 30 + 1) << x << "," << y;
            // The fourth byte must be carried over as it is, for the formats that leave it unused
            // as well.
            EXPECT_EQ(p[3], 200);
        }
    }
}

// The strides are 28, 64, 32 and 64 bytes for rows of 28 bytes of pixels: one without padding,
// three with.
INSTANTIATE_TEST_SUITE_P(FormatsAndStrides, CastCopy,
                         ::testing::Values(FormatCase{CastPixelFormat::BGRx, kWidth * 4},
                                           FormatCase{CastPixelFormat::BGRA, kWidth * 4 + 36},
                                           FormatCase{CastPixelFormat::RGBx, kWidth * 4 + 4},
                                           FormatCase{CastPixelFormat::RGBA, 64}),
                         CaseName);

TEST(CastCopyRegion, OnlyTheDamagedPartChanges) {
    const int stride = kWidth * 4 + 12;
    std::vector<uint8_t> source = Source(CastPixelFormat::RGBx, stride);
    std::vector<uint8_t> target(size_t(kWidth) * kHeight * 4, 0);
    CopyCastRegion(source.data(), stride, CastPixelFormat::RGBx, {2, 1, 3, 2}, target.data(),
                   kWidth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The region is x, y, width, height, so {2, 1, 3, 2} covers columns 2 to 4 and rows 1
            // to 2, at the same place in source and target.
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            const uint8_t* p = &target[(size_t(y) * kWidth + x) * 4];
            EXPECT_EQ(p[2], inside ? x * 30 + 1 : 0) << x << "," << y;
        }
    }
}

TEST(CastCopyRegion, DamageIsClippedToThePicture) {
    struct Case {
        PixelRegion in;
        PixelRegion out;
    };
    // {-3, -2, 5, 4} ends before column 2 and row 2, which leaves 2 x 2 at the origin. A region
    // with nothing left must come back as all zeros, its position included.
    const Case cases[] = {
        {{0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}},
        {{-3, -2, 5, 4}, {0, 0, 2, 2}},
        {{5, 3, 10, 10}, {5, 3, 2, 2}},
        {{kWidth, 0, 4, 4}, {0, 0, 0, 0}},
        {{1, 1, 0, 3}, {0, 0, 0, 0}},
        {{1, 1, -4, 3}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        PixelRegion r = ClipRegion(c.in, kWidth, kHeight);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.width, c.out.width);
        EXPECT_EQ(r.height, c.out.height);
    }
}

// Two pictures of other strides, the second changed at one byte; whether
// they differ inside the regions looked at.
TEST(CastCompare, OnlyAColourChangeInsideTheRegionsCounts) {
    struct Case {
        const char* what;
        int x, y, byte;  // the changed byte; x < 0: none
        std::vector<PixelRegion> regions;
        bool differ;
    };
    const PixelRegion whole{0, 0, kWidth, kHeight};
    const Case cases[] = {
        {"the same picture", -1, 0, 0, {whole}, false},
        {"nothing looked at", 3, 2, 0, {}, false},
        {"blue of the last pixel", kWidth - 1, kHeight - 1, 0, {whole}, true},
        {"green of the first", 0, 0, 1, {whole}, true},
        {"red in the middle", 3, 2, 2, {whole}, true},
        {"the fourth byte only", 3, 2, 3, {whole}, false},
        {"inside the second region", 5, 4, 2, {{0, 0, 2, 2}, {4, 3, 3, 2}}, true},
        {"beside the region", 3, 2, 2, {{0, 0, 3, kHeight}, {4, 0, 3, kHeight}}, false},
        {"below the region", 3, 4, 2, {{0, 0, kWidth, 4}}, false},
    };
    // Strides of 36 and 28 bytes: the comparison has to step through each picture by its own.
    const int strideA = kWidth * 4 + 8, strideB = kWidth * 4;
    std::vector<uint8_t> a = Source(CastPixelFormat::BGRx, strideA);
    for (const Case& c : cases) {
        // Made afresh for each case, so one case's changed byte does not reach the next.
        std::vector<uint8_t> b(size_t(strideB) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(&a[size_t(y) * strideA], strideB, &b[size_t(y) * strideB]);
        // Flipping one bit always alters the byte. In "beside the region" it lands in column 3,
        // between regions covering columns 0 to 2 and 4 to 6.
        if (c.x >= 0)
            b[size_t(c.y) * strideB + c.x * 4 + c.byte] ^= 0x10;
        EXPECT_EQ(CastRegionsDiffer(a.data(), strideA, b.data(), strideB, c.regions), c.differ)
            << c.what;
    }
}

}  // namespace
