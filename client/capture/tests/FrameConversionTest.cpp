// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/FrameConversion.h"

#include "CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// A width x height image of one colour, rows stride bytes apart.
std::vector<uint8_t> Solid(int width, int height, int stride, uint8_t b, uint8_t g, uint8_t r,
                           uint8_t fourth = 0) {
    // The 0xEE fill remains in the bytes after the last pixel of each row when stride is larger
    // than width * 4, so padding that gets read stands out.
    std::vector<uint8_t> image(static_cast<size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image[static_cast<size_t>(y) * stride + x * 4];
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = fourth;
        }
    }
    return image;
}

struct ColourCase {
    const char* name;
    uint8_t b, g, r;
    // Expected values after integer rounding. White has U 127 and not 128 because its weights 112
    // - 87 - 26 add up to -1: (-255 + 128) >> 8 is -1, and 128 is added to that.
    uint8_t y, u, v;
};

TEST(BGRAtoNV12, KnownColours) {
    const ColourCase cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},  {"white", 255, 255, 255, 235, 127, 128},
        {"red", 0, 0, 255, 63, 102, 240},  {"green", 0, 255, 0, 172, 41, 26},
        {"blue", 255, 0, 0, 32, 240, 118}, {"grey", 128, 128, 128, 126, 128, 128},
    };
    // Widths that reach the vector rows of both kernels and their scalar tails.
    for (int width : {2, 16, 18, 32, 34}) {
        for (const ColourCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            const int height = 4;
            // The fourth byte is set to junk: it must not matter.
            auto image = Solid(width, height, width * 4, c.b, c.g, c.r, 0xA5);
            std::vector<uint8_t> fast, plain;
            BGRAtoNV12(image.data(), width * 4, width, height, fast);
            BGRAtoNV12Reference(image.data(), width * 4, width, height, plain);
            // NV12 is one luma byte per pixel, then one U, V pair per 2 x 2 block: a 2 x 4 image
            // takes 8 + 4 = 12 bytes.
            ASSERT_EQ(fast.size(), static_cast<size_t>(width * height * 3 / 2));
            EXPECT_EQ(fast, plain);
            for (ConversionRows rows : {ConversionRows::Ssse3, ConversionRows::Avx2}) {
                std::vector<uint8_t> out;
                // A false return means this kernel did not run, so the case is passed over and not
                // counted as a failure.
                if (BGRAtoNV12Using(rows, image.data(), width * 4, width, height, out)) {
                    EXPECT_EQ(out, plain) << "kernel " << static_cast<int>(rows);
                }
            }
            for (int i = 0; i < width * height; ++i)
                ASSERT_EQ(fast[i], c.y) << "luma " << i;
            // The chroma part starts right after the luma and alternates U and V, hence the step
            // of two.
            for (int i = width * height; i < static_cast<int>(fast.size()); i += 2) {
                ASSERT_EQ(fast[i], c.u) << "U at " << i;
                ASSERT_EQ(fast[i + 1], c.v) << "V at " << i;
            }
        }
    }
}

TEST(BGRAtoNV12, TwoByTwoAveragesTheBlock) {
    // Four different pixels: B, G, R per pixel; averages (rounded) 64, 128, 191.
    const uint8_t image[16] = {0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 1, 2, 255, 0};
    std::vector<uint8_t> out;
    BGRAtoNV12(image, 8, 2, 2, out);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], 16);   // black
    EXPECT_EQ(out[1], 235);  // white
    // Yellow has no blue, so only the green and red weights count: 52148 >> 8 is 203, plus 16
    // gives 219.
    EXPECT_EQ(out[2], ((157 * 255 + 47 * 255 + 128) >> 8) + 16);
    EXPECT_EQ(out[3], ((16 * 1 + 157 * 2 + 47 * 255 + 128) >> 8) + 16);
    // The + 2 rounds to the nearest whole number before the division by four: blue is 258 >> 2 =
    // 64, where 256 without it is also 64, and red is 767 >> 2 = 191.
    const int avgB = (0 + 255 + 0 + 1 + 2) >> 2, avgG = (0 + 255 + 255 + 2 + 2) >> 2,
              avgR = (0 + 255 + 255 + 255 + 2) >> 2;
    // The sum is negative here, and the shift rounds it down: -8806 >> 8 is -35, so U is 93.
    // Dividing by 256 would round towards zero and give 94.
    EXPECT_EQ(out[4], ((112 * avgB - 87 * avgG - 26 * avgR + 128) >> 8) + 128);
    EXPECT_EQ(out[5], ((112 * avgR - 102 * avgG - 10 * avgB + 128) >> 8) + 128);
}

TEST(BGRAtoNV12, WideStrideReadsOnlyTheArea) {
    // 34 pixels a row in memory, 32 converted; the bytes past them are
    // poisoned and must not show in the result.
    const int width = 32, height = 6, stride = 34 * 4 + 12;
    auto image = Solid(width, height, stride, 10, 200, 30);
    for (int y = 0; y < height; ++y) {
        for (int i = width * 4; i < stride; ++i)
            image[static_cast<size_t>(y) * stride + i] = 255;
    }
    std::vector<uint8_t> wide, packed;
    BGRAtoNV12(image.data(), stride, width, height, wide);
    // The same picture without padding gives the expected result, so any poisoned byte that was
    // read would make the two differ.
    auto tight = Solid(width, height, width * 4, 10, 200, 30);
    BGRAtoNV12(tight.data(), width * 4, width, height, packed);
    EXPECT_EQ(wide, packed);
}

TEST(BGRAtoNV12, MatchesReferenceOnRandomImages) {
    // The fixed seed gives the same images on each run, so a failure can be repeated.
    std::mt19937 random(20261220);
    struct Size {
        int width, height, extraStride;
    };
    // Widths lie below, at and just above 16 and 32, so rows end with and without leftover pixels.
    // The extra strides of 3 and 7 also shift the alignment from row to row.
    const Size sizes[] = {{2, 2, 0},    {8, 2, 4},     {10, 6, 0},      {64, 32, 12},
                          {1364, 8, 4}, {1918, 4, 40}, {1920, 1080, 0}, {30, 10, 7},
                          {16, 2, 0},   {34, 4, 3},    {48, 6, 64}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " +" +
                     std::to_string(s.extraStride));
        const int stride = s.width * 4 + s.extraStride;
        // One spare byte before and after, so the stride may be odd too.
        std::vector<uint8_t> image(static_cast<size_t>(stride) * s.height + 1);
        for (uint8_t& byte : image)
            byte = static_cast<uint8_t>(random());
        std::vector<uint8_t> fast, plain;
        // Starting one byte into the vector puts the pixels off their natural alignment, so a
        // kernel that needs aligned loads would fail here.
        BGRAtoNV12Reference(image.data() + 1, stride, s.width, s.height, plain);
        BGRAtoNV12(image.data() + 1, stride, s.width, s.height, fast);
        ASSERT_EQ(fast, plain);
        // Every kernel this processor has, not only the one picked.
        for (ConversionRows rows :
             {ConversionRows::Scalar, ConversionRows::Ssse3, ConversionRows::Avx2}) {
            std::vector<uint8_t> out;
            if (!BGRAtoNV12Using(rows, image.data() + 1, stride, s.width, s.height, out))
                continue;
            ASSERT_EQ(out, plain) << "kernel " << static_cast<int>(rows);
        }
    }
}

TEST(BGRAtoNV12, ReusedBufferIsResizedAndOverwritten) {
    // Starts larger than needed and full of sevens: the conversion has to shrink it to 4 * 2 * 3 /
    // 2 = 12 bytes and leave no old value behind.
    std::vector<uint8_t> out(100000, 7);
    auto image = Solid(4, 2, 16, 0, 0, 0);
    BGRAtoNV12(image.data(), 16, 4, 2, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{16, 16, 16, 16, 16, 16, 16, 16, 128, 128, 128, 128}));
    // No rows give an empty result, not the bytes of the previous call.
    BGRAtoNV12(image.data(), 16, 4, 0, out);
    EXPECT_TRUE(out.empty());
}

TEST(ScaleBGRA, GivesTheTargetSizeAndAveragesAreas) {
    // One context serves all the calls below, although their sizes differ.
    ScalerContext scaler;
    // Columns alternate black and white. An area filter keeps the mean
    // brightness at any ratio, and at 2:1 every pixel is the even grey.
    auto stripes = [](int w, int h) {
        std::vector<uint8_t> image(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < image.size(); i += 4) {
            image[i] = image[i + 1] = image[i + 2] = ((i / 4) % 2) ? 255 : 0;
        }
        return image;
    };
    std::vector<uint8_t> out;
    auto source = stripes(2560, 1440);
    ASSERT_TRUE(ScaleBGRA(&scaler, source.data(), 2560, 1440, 1920, 1080, out));
    ASSERT_EQ(out.size(), 1920u * 1080u * 4u);
    double sum = 0;
    for (size_t i = 0; i < out.size(); i += 4)
        sum += out[i];
    // At 4:3 the output pixels cover uneven parts of black and white, so only the mean is fixed:
    // half of 255, within a small tolerance.
    EXPECT_NEAR(sum / (1920.0 * 1080.0), 127.5, 3.0);
    auto half = stripes(400, 200);
    // At 2:1 each output pixel covers exactly one black and one white column, so here every pixel
    // can be checked and not just the mean.
    ASSERT_TRUE(ScaleBGRA(&scaler, half.data(), 400, 200, 200, 100, out));
    for (size_t i = 0; i < out.size(); i += 4)
        ASSERT_NEAR(out[i], 127.5, 1.0) << i / 4;
    // A uniform picture stays exactly uniform.
    auto solid = Solid(300, 200, 1200, 40, 80, 120);
    ASSERT_TRUE(ScaleBGRA(&scaler, solid.data(), 300, 200, 150, 100, out));
    ASSERT_EQ(out.size(), 150u * 100u * 4u);
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], 40);
        ASSERT_EQ(out[i + 1], 80);
        ASSERT_EQ(out[i + 2], 120);
    }
}

TEST(ScaleBGRA, EverySourcePixelCountsByItsArea) {
    ScalerContext scaler;
    std::vector<uint8_t> out;
    // 8 -> 6 columns of 0, 0, 0, 255: the third output pixel covers the last
    // third of pixel 2 and all of pixel 3, so it is 255 * 3 / 4.
    std::vector<uint8_t> steps(8u * 4u * 4u, 0);
    for (int y = 0; y < 4; ++y) {
        // The four-column pattern occurs twice, so the expected output repeats every three
        // columns.
        for (int x : {3, 7})
            std::fill_n(&steps[(size_t(y) * 8 + x) * 4], 3, uint8_t{255});
    }
    ASSERT_TRUE(ScaleBGRA(&scaler, steps.data(), 8, 4, 6, 3, out));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Each output pixel is 8 / 6 = 4/3 source columns wide, and one full column of 255 out
            // of 4/3 is 191.25.
            const int want = x % 3 == 2 ? 191 : 0;
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out[(size_t(y) * 6 + x) * 4 + c], want, 1) << x << "," << y;
        }
    }
    // A one-pixel line keeps its share of the brightness wherever it lies,
    // across the widths and heights of the monitors that are scaled.
    struct Ratio {
        int source, target;
    };
    for (Ratio r : {Ratio{3440, 1920}, Ratio{2560, 1920}, Ratio{2736, 1618}, Ratio{1824, 1080}}) {
        // A line one pixel wide is spread over target / source of an output pixel: for 3440 to
        // 1920 the total is 255 * 1920 / 3440, about 142.
        const double share = 255.0 * r.target / r.source;
        // The line moves because its overlap with the output pixels depends on where it lies. 3440
        // to 1920 is 43:24, which repeats every 43 columns, so 48 positions cover all of its
        // overlaps.
        for (int line = 0; line < 48; ++line) {
            SCOPED_TRACE(std::to_string(r.source) + " -> " + std::to_string(r.target) +
                         ", line at " + std::to_string(line));
            // Columns: a vertical line in a source row band two pixels high.
            std::vector<uint8_t> image(size_t(r.source) * 2 * 4, 0);
            for (int y = 0; y < 2; ++y)
                std::fill_n(&image[(size_t(y) * r.source + line) * 4], 3, uint8_t{255});
            // The height stays at 2, so only the horizontal filter can change the sum. The second
            // half swaps the roles of width and height to test the vertical one.
            ASSERT_TRUE(ScaleBGRA(&scaler, image.data(), r.source, 2, r.target, 2, out));
            double sum = 0;
            // Sums the first output row only, as both rows hold the same line.
            for (int x = 0; x < r.target; ++x)
                sum += out[size_t(x) * 4 + 1];
            EXPECT_NEAR(sum, share, 2.0);
            // Rows: a horizontal line in a band two pixels wide.
            std::vector<uint8_t> rows(size_t(r.source) * 2 * 4, 0);
            // A row is two pixels, so the line starts at line * 8 bytes and fills both pixels.
            std::fill_n(&rows[size_t(line) * 2 * 4], 2 * 4, uint8_t{255});
            ASSERT_TRUE(ScaleBGRA(&scaler, rows.data(), 2, r.source, 2, r.target, out));
            sum = 0;
            for (int y = 0; y < r.target; ++y)
                sum += out[size_t(y) * 2 * 4 + 2];
            EXPECT_NEAR(sum, share, 2.0);
        }
    }
}

TEST(ScaleBGRA, UnusableInputFailsWithItsLine) {
    ScalerContext scaler;
    std::vector<uint8_t> source(16 * 16 * 4), out;
    struct Case {
        ScalerContext* scaler;
        const uint8_t* source;
        int sw, tw, th;
        const char* line;  // null: no line
    };
    // The expected line tells which stage refused: a missing source or a source width of 0 fails
    // at the bitmap, a zero or negative target size at the scaler. Without a context the call
    // fails and logs nothing.
    const Case cases[] = {
        {nullptr, source.data(), 16, 8, 8, nullptr},
        {&scaler, nullptr, 16, 8, 8, "ScaleBGRA: CreateBitmapFromMemory failed hr=0x"},
        {&scaler, source.data(), 0, 8, 8, "ScaleBGRA: CreateBitmapFromMemory failed hr=0x"},
        {&scaler, source.data(), 16, 8, 0, "ScaleBGRA: Initialize failed hr=0x"},
        {&scaler, source.data(), 16, -4, 8, "ScaleBGRA: Initialize failed hr=0x"},
    };
    for (const Case& c : cases) {
        // Has to come before each call: two cases expect the same line exactly once, which holds
        // only if each one has a log of its own.
        UsePrivateLog();
        EXPECT_FALSE(ScaleBGRA(c.scaler, c.source, c.sw, 16, c.tw, c.th, out));
        if (c.line != nullptr) {
            EXPECT_EQ(CountInLog(c.line), 1) << c.line;
        } else {
            EXPECT_EQ(ReadLog(), "");
        }
    }
}

}  // namespace
