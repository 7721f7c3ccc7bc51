// SPDX-License-Identifier: GPL-3.0-or-later
// The NAL scan and NV12toBGRA, as tables of cases.
#include <gtest/gtest.h>

#include <random>

#include "codec/MediaTransform.h"
#include "codec/NV12toBGRA.h"
#include "codec/NalScan.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The low five bits of the byte after a start code are the NAL type: 5 is an IDR slice and 7 an
// SPS. So 0x65 and 0x25 both count as IDR, since they differ only in the bits above, while 0x41 is
// type 1. The cases that end in a bare start code check that no header is read past the end.
TEST(NalScanTest, FindsIdrAndSpsFromStartCodes) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool keyframe;
        bool hasSps;
    } cases[] = {
        {"empty", {}, false, false},
        {"3-byte idr", {0, 0, 1, 0x65, 0x88}, true, false},
        {"4-byte sps then 3-byte idr", {0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x65}, true, true},
        {"idr with other ref bits", {0, 0, 1, 0x25, 0}, true, false},
        {"non-idr slice", {0, 0, 0, 1, 0x41, 0x9A}, false, false},
        {"pps and sei only", {0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x06, 5}, false, false},
        {"3-byte code with its header as last byte", {0, 0, 1, 0x65}, true, false},
        {"3-byte code at the very end", {0x11, 0x22, 0, 0, 1}, false, false},
        {"4-byte code at the very end", {0x09, 0, 0, 0, 1}, false, false},
        {"4-byte code alone", {0, 0, 0, 1}, false, false},
        {"4-byte code with its header as last byte", {0, 0, 0, 1, 0x67}, false, true},
        {"no start code", {0, 1, 0x65, 0, 2, 0x67, 1, 1}, false, false},
    };
    for (const Case& c : cases) {
        // The length alone bounds the scan: for the empty case data() may be null.
        NalScanResult result = ScanNalUnits(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(result.keyframe, c.keyframe) << c.name;
        EXPECT_EQ(result.hasSps, c.hasSps) << c.name;
    }
}

// A width x height NV12 picture (stride = width) of one colour.
Bytes Solid(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    // Fills the whole buffer with luma first, then the loop overwrites the chroma part in U, V
    // pairs. A 2 x 2 picture is 6 bytes: four of Y, then one U and one V.
    Bytes p(static_cast<size_t>(width) * height * 3 / 2, y);
    for (size_t i = static_cast<size_t>(width) * height; i + 1 < p.size(); i += 2) {
        p[i] = u;
        p[i + 1] = v;
    }
    return p;
}

// The expected values follow the integer formula spelled out in
// WholePicturesMatchThePerPixelFormula. For white, Y = 235 gives (298 * 219 + 128) >> 8 = 255. In
// the last case U = 0 makes d = -128, so G is (55 * 128 + 128) >> 8 = 28 while the sum for B is
// negative and becomes 0.
TEST(NV12toBGRATest, ColourValues) {
    struct Case {
        uint8_t y, u, v;
        uint8_t b, g, r;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},         // black
        {235, 128, 128, 255, 255, 255},  // white
        {0, 128, 128, 0, 0, 0},          // below black counts as black
        {255, 128, 128, 255, 255, 255},  // above white is not limited but clamps
        {126, 128, 128, 128, 128, 128},  // middle grey
        {63, 102, 240, 0, 1, 255},       // BT.709 red
        {173, 42, 26, 1, 255, 0},        // BT.709 green, G clamps
        {32, 240, 118, 255, 0, 1},       // BT.709 blue, B clamps
        {16, 0, 128, 0, 28, 0},          // a negative sum clamps to 0
    };
    for (const Case& c : cases) {
        Bytes picture = Solid(2, 2, c.y, c.u, c.v);
        BgraImage image = NV12toBGRA(picture.data(), picture.size(), 2, 2, 2, 2);
        ASSERT_NE(image, nullptr);
        // All four pixels share the single chroma pair, so each must come out the same.
        for (int px = 0; px < 4; ++px) {
            const uint8_t* out = image->data() + 4 * px;
            // The unary plus promotes the bytes to int, so that a failure prints numbers and not
            // characters.
            EXPECT_EQ(out[0], c.b) << "Y=" << +c.y << " U=" << +c.u << " V=" << +c.v;
            EXPECT_EQ(out[1], c.g) << "Y=" << +c.y << " U=" << +c.u << " V=" << +c.v;
            EXPECT_EQ(out[2], c.r) << "Y=" << +c.y << " U=" << +c.u << " V=" << +c.v;
            EXPECT_EQ(out[3], 255);
        }
    }
}

TEST(NV12toBGRATest, CropsTheRowsAndColumnsPastTheDisplaySize) {
    // 1920 x 1088 decoded, 1080 shown: the last 8 rows are white, the rest black.
    Bytes picture = Solid(1920, 1088, 16, 128, 128);
    // This also guards the chroma offset. If chroma were looked for after 1080 rows and not after
    // 1088, these 235 bytes would be read as U and V, and the blue of the first rows would be 226,
    // not 0.
    std::fill(picture.begin() + 1920 * 1080, picture.begin() + 1920 * 1088, 235);
    BgraImage image = NV12toBGRA(picture.data(), picture.size(), 1920, 1088, 1920, 1080);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->size(), 1920u * 1080 * 4);
    // Looking at the blue byte of each pixel is enough to tell black from white.
    for (size_t i = 0; i < image->size(); i += 4)
        ASSERT_EQ((*image)[i], 0) << "byte " << i;

    // Columns past the display width (stride 64, 50 shown) are cut off, and
    // the output rows are packed.
    Bytes wide = Solid(64, 4, 16, 128, 128);
    // For the last row the end address is byte 256, which is still inside the buffer because 128
    // chroma bytes follow the luma.
    for (int row = 0; row < 4; ++row)
        std::fill(&wide[row * 64 + 50], &wide[row * 64 + 64], 235);
    image = NV12toBGRA(wide.data(), wide.size(), 64, 4, 50, 4);
    ASSERT_NE(image, nullptr);
    // 50 pixels of 4 bytes in 4 rows make 800 bytes; the 14 cut columns leave no gap between
    // output rows.
    ASSERT_EQ(image->size(), 50u * 4 * 4);
    for (size_t i = 0; i < image->size(); i += 4)
        ASSERT_EQ((*image)[i], 0) << "byte " << i;
}

TEST(NV12toBGRATest, RefusesWhatItCannotRead) {
    // The buffer of 8192 bytes is larger than every length in the table, so a refusal comes from
    // the arguments and not from the real size of the memory.
    Bytes p(64 * 64 * 2, 128);
    const uint8_t* plane = p.data();
    // Each refused case among the 64 x 32 ones changes one argument of the accepted first case. In
    // the odd ones, 4 x 3 needs 12 luma bytes and two chroma rows of 4, which is 20 where the 3/2
    // rule gives 18. A stride of 3 with 2 rows needs 6 + 4 = 10, because the third pixel has its
    // own U and V.
    struct Case {
        const char* name;
        const uint8_t* plane;
        uint64_t length;
        int stride, frameHeight, displayWidth, displayHeight;
        bool ok;
    } cases[] = {
        {"exact length", plane, 64 * 32 * 3 / 2, 64, 32, 64, 32, true},
        {"one byte short", plane, 64 * 32 * 3 / 2 - 1, 64, 32, 64, 32, false},
        {"null plane", nullptr, 64 * 32 * 3 / 2, 64, 32, 64, 32, false},
        {"zero stride", plane, 64 * 32 * 3 / 2, 0, 32, 64, 32, false},
        {"negative stride", plane, 64 * 32 * 3 / 2, -64, 32, 64, 32, false},
        {"zero frame height", plane, 64 * 32 * 3 / 2, 64, 0, 64, 32, false},
        {"zero display width", plane, 64 * 32 * 3 / 2, 64, 32, 0, 32, false},
        {"zero display height", plane, 64 * 32 * 3 / 2, 64, 32, 64, 0, false},
        {"display wider than stride", plane, 64 * 32 * 3 / 2, 64, 32, 65, 32, false},
        {"display taller than frame", plane, 64 * 32 * 3 / 2, 64, 32, 64, 33, false},
        // Odd sizes read a little past stride x height x 3 / 2: a third
        // luma row needs a second chroma row.
        {"odd height, 3/2 rule only", plane, 4 * 3 * 3 / 2, 4, 3, 4, 3, false},
        {"odd height, whole chroma", plane, 4 * 3 + 4 * 2, 4, 3, 4, 3, true},
        {"odd stride, last V byte", plane, 3 * 2 * 3 / 2, 3, 2, 3, 2, false},
        {"odd stride, with last V", plane, 3 * 2 + 4, 3, 2, 3, 2, true},
    };
    for (const Case& c : cases) {
        BgraImage image =
            NV12toBGRA(c.plane, c.length, c.stride, c.frameHeight, c.displayWidth, c.displayHeight);
        EXPECT_EQ(image != nullptr, c.ok) << c.name;
    }
}

// Every Y with every (U, V), through each row form and the reference: each
// 512-pixel row holds all 256 U values, rows for all 256 V values, and 64
// chroma rows give each (U, V) pair all 256 Y values over its 2 x 2 pixels.
TEST(NV12toBGRATest, EveryRowFormEqualsTheReferenceForEveryYuv) {
    constexpr int kWidth = 512;
    // Two luma rows share one chroma row, which holds 256 U, V pairs for the 512 pixels.
    Bytes luma(kWidth * 2), chroma(kWidth);
    Bytes fast(kWidth * 8), plain(kWidth * 8);
    for (NV12Rows rows : AvailableNV12Rows()) {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < kWidth; k += 2) {
                chroma[k] = static_cast<uint8_t>(k / 2);
                chroma[k + 1] = static_cast<uint8_t>(v);
            }
            for (int block = 0; block < 64; ++block) {
                for (int k = 0; k < kWidth; ++k) {
                    // Each chroma pair covers four consecutive Y values: block 5 puts 20 and 21 in
                    // the upper row and 22 and 23 in the lower one. Block 63 ends at 255, so the
                    // 64 blocks cover the whole range without a gap.
                    luma[k] = static_cast<uint8_t>(4 * block + (k & 1));
                    luma[kWidth + k] = static_cast<uint8_t>(4 * block + 2 + (k & 1));
                }
                NV12RowPairToBGRAUsing(rows, &luma[0], &luma[kWidth], chroma.data(), kWidth,
                                       &fast[0], &fast[kWidth * 4]);
                NV12RowToBGRAPlain(&luma[0], chroma.data(), kWidth, &plain[0]);
                NV12RowToBGRAPlain(&luma[kWidth], chroma.data(), kWidth, &plain[kWidth * 4]);
                // Whole buffers are compared, exactly and not within a tolerance: a row form may
                // not differ from the plain one even by rounding. As 512 is a multiple of 64,
                // short tails are left to the next test.
                ASSERT_EQ(fast, plain) << NV12RowsName(rows) << " V=" << v << " block " << block;
            }
        }
    }
}

// Row lengths around every vector width, a single row and a pair, so every
// tail is exercised; nothing may be written past the row.
TEST(NV12toBGRATest, EveryRowFormEqualsTheReferenceForEveryTailLength) {
    // The fixed seed gives the same bytes on each run, so a failing count can be reproduced.
    std::mt19937 random(7);
    for (NV12Rows rows : AvailableNV12Rows()) {
        for (int count = 1; count <= 100; ++count) {
            // An odd count needs a whole pair for its last pixel: 5 pixels read 3 pairs, or 6
            // bytes, which is count + 1. For an even count one byte is spare.
            Bytes luma(2 * count), chroma(count + 1);
            for (uint8_t& b : luma)
                b = static_cast<uint8_t>(random());
            for (uint8_t& b : chroma)
                b = static_cast<uint8_t>(random());
            size_t row = static_cast<size_t>(count) * 4;
            // Both buffers end in the same 8 marker bytes. Since the comparison includes them, a
            // write past the last row shows up as a difference.
            Bytes fast(2 * row + 8, 0xAB), plain(2 * row + 8, 0xAB);
            NV12RowPairToBGRAUsing(rows, &luma[0], &luma[count], chroma.data(), count, &fast[0],
                                   &fast[row]);
            NV12RowToBGRAPlain(&luma[0], chroma.data(), count, &plain[0]);
            NV12RowToBGRAPlain(&luma[count], chroma.data(), count, &plain[row]);
            EXPECT_EQ(fast, plain) << NV12RowsName(rows) << " pair, count " << count;
            Bytes single(row + 8, 0xAB), plainSingle(row + 8, 0xAB);
            // Null for the second luma row and the second output asks for one row. Here the marker
            // bytes stand directly after the first row, a place that the second row takes in the
            // pair call.
            NV12RowPairToBGRAUsing(rows, &luma[0], nullptr, chroma.data(), count, single.data(),
                                   nullptr);
            NV12RowToBGRAPlain(&luma[0], chroma.data(), count, plainSingle.data());
            EXPECT_EQ(single, plainSingle) << NV12RowsName(rows) << " single, count " << count;
        }
    }
}

// Whole pictures of odd and even sizes, cropped, against a per-pixel
// reference written straight from the formula.
TEST(NV12toBGRATest, WholePicturesMatchThePerPixelFormula) {
    std::mt19937 random(11);
    struct Size {
        int stride, frameHeight, width, height;
    } sizes[] = {{64, 36, 64, 36}, {96, 35, 77, 35}, {1920, 1088, 1920, 1080}, {48, 5, 33, 3}};
    for (const Size& s : sizes) {
        // The chroma rows are rounded up: 35 luma rows of stride 96 need 18 chroma rows, so 96 *
        // 53 = 5088 bytes.
        uint64_t length =
            static_cast<uint64_t>(s.stride) * (s.frameHeight + (s.frameHeight + 1) / 2);
        Bytes picture(length);
        for (uint8_t& b : picture)
            b = static_cast<uint8_t>(random());
        BgraImage image =
            NV12toBGRA(picture.data(), length, s.stride, s.frameHeight, s.width, s.height);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->size(), static_cast<size_t>(s.width) * s.height * 4);
        // Chroma starts after all decoded rows, not after the shown ones; for the 1088-row picture
        // that is byte 2088960.
        const uint8_t* chroma = picture.data() + static_cast<size_t>(s.stride) * s.frameHeight;
        for (int j = 0; j < s.height; ++j) {
            for (int k = 0; k < s.width; ++k) {
                int y = picture[j * s.stride + k];
                int c = y < 16 ? 0 : y - 16;
                // Two columns and two rows share a pair: k & ~1 sends pixels 6 and 7 both to U at
                // byte 6 and V at byte 7, and j / 2 does the same for rows.
                int d = chroma[(j / 2) * s.stride + (k & ~1)] - 128;
                int e = chroma[(j / 2) * s.stride + (k & ~1) + 1] - 128;
                auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
                const uint8_t* out = image->data() + (static_cast<size_t>(j) * s.width + k) * 4;
                // The factors are scaled by 256, so adding 128 before the shift rounds to the
                // nearest value. The clamp comes after the shift because sums can end up below 0
                // or above 255.
                ASSERT_EQ(out[0], clamp((298 * c + 541 * d + 128) >> 8)) << j << "," << k;
                ASSERT_EQ(out[1], clamp((298 * c - 55 * d - 136 * e + 128) >> 8)) << j << "," << k;
                ASSERT_EQ(out[2], clamp((298 * c + 459 * e + 128) >> 8)) << j << "," << k;
                ASSERT_EQ(out[3], 255);
            }
        }
    }
}

// A picture's planes as a decoder keeps them (luma, then U and V or U, V
// pairs, each row padded to its pitch) convert to exactly what the same
// picture gives as one NV12 block.
TEST(NV12toBGRATest, PlanesGiveWhatTheNv12BlockGives) {
    struct Case {
        int width, height, displayWidth, displayHeight, pad;
        bool pairs;
    } cases[] = {
        {64, 32, 64, 32, 0, false},          {64, 32, 64, 32, 0, true},
        {1920, 1088, 1920, 1080, 64, false}, {98, 20, 97, 19, 30, false},
        {98, 20, 97, 19, 30, true},          {34, 6, 33, 5, 1, false},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        const int chromaW = (c.width + 1) / 2, chromaH = (c.height + 1) / 2;
        const int yPitch = c.width + c.pad;
        // Interleaved chroma needs twice the bytes per row. At width 98 with padding 30 the pitch
        // is 128 for pairs and 79 for separate planes.
        const int uPitch = (c.pairs ? 2 * chromaW : chromaW) + c.pad;
        Bytes y(size_t(yPitch) * c.height), u(size_t(uPitch) * chromaH), v(u.size());
        for (Bytes* plane : {&y, &u, &v})
            for (uint8_t& b : *plane)
                b = static_cast<uint8_t>(random());
        // The same picture as one NV12 block, stride = width rounded up even.
        const int stride = (c.width + 1) & ~1;
        Bytes block(size_t(stride) * (c.height + chromaH));
        for (int r = 0; r < c.height; ++r)
            std::copy_n(&y[size_t(r) * yPitch], c.width, &block[size_t(r) * stride]);
        for (int r = 0; r < chromaH; ++r) {
            uint8_t* row = &block[size_t(stride) * (c.height + r)];
            for (int k = 0; k < chromaW; ++k) {
                // In the pairs form both values come from the u plane; otherwise U and V are taken
                // from the same offset of their own planes. The row padding, filled with random
                // bytes, is not copied, so a converter that reads it by mistake will not match.
                row[2 * k] = c.pairs ? u[size_t(r) * uPitch + 2 * k] : u[size_t(r) * uPitch + k];
                row[2 * k + 1] =
                    c.pairs ? u[size_t(r) * uPitch + 2 * k + 1] : v[size_t(r) * uPitch + k];
            }
        }
        Bytes expected, actual(3, 0xEE);  // a kept image of another size is resized
        ASSERT_TRUE(NV12toBGRAInto(block.data(), block.size(), stride, c.height, c.displayWidth,
                                   c.displayHeight, expected));
        PicturePlanes planes;
        planes.y = y.data();
        planes.u = u.data();
        // A null v plane marks u as holding U, V pairs.
        planes.v = c.pairs ? nullptr : v.data();
        planes.yPitch = yPitch;
        planes.uPitch = planes.vPitch = uPitch;
        ASSERT_TRUE(
            PlanesToBGRAInto(planes, c.width, c.height, c.displayWidth, c.displayHeight, actual))
            << c.width << "x" << c.height;
        EXPECT_EQ(actual, expected) << c.width << "x" << c.height << (c.pairs ? " pairs" : "");
    }
}

TEST(NV12toBGRATest, PlanesRefuseWhatTheyCannotHold) {
    Bytes y(64 * 32), u(32 * 16), v(32 * 16);
    // The planes have exactly the sizes a 64 x 32 picture needs, with pitches given for y, u and v
    // in that order. The first call must succeed, so that each refusal after it can be put down to
    // the one value changed.
    PicturePlanes planes{y.data(), u.data(), v.data(), 64, 32, 32};
    Bytes image;
    EXPECT_TRUE(PlanesToBGRAInto(planes, 64, 32, 64, 32, image));
    EXPECT_FALSE(PlanesToBGRAInto(planes, 64, 32, 65, 32, image));  // wider than the picture
    EXPECT_FALSE(PlanesToBGRAInto(planes, 64, 32, 64, 33, image));  // taller
    EXPECT_FALSE(PlanesToBGRAInto(planes, 64, 32, 0, 32, image));
    // Each broken variant is a copy, which leaves the valid planes untouched for the next case.
    PicturePlanes narrow = planes;
    narrow.uPitch = 31;  // a chroma row shorter than the picture's
    EXPECT_FALSE(PlanesToBGRAInto(narrow, 64, 32, 64, 32, image));
    PicturePlanes missing = planes;
    missing.u = nullptr;
    EXPECT_FALSE(PlanesToBGRAInto(missing, 64, 32, 64, 32, image));
}

}  // namespace
