// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestPictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A fixed hash, so every run draws the same "text".
uint32_t Hash(uint32_t x) {
    // The shifts carry high bits down into the low ones, which DrawText tests; the unsigned
    // products simply wrap.
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

// Clips the rectangle to the picture on all four sides, then writes brightness per pixel and
// colour per 2 x 2 block.
void FillRect(std::vector<uint8_t>& p, int width, int height, int x0, int y0, int w, int h,
              uint8_t y, uint8_t u, uint8_t v) {
    uint8_t* uv = p.data() + static_cast<size_t>(width) * height;
    for (int row = y0; row < y0 + h && row < height; ++row) {
        if (row < 0)
            continue;
        for (int col = x0; col < x0 + w && col < width; ++col) {
            if (col < 0)
                continue;
            p[static_cast<size_t>(row) * width + col] = y;
            // Four pixels share one colour pair: at width 640, row 3 and column 5 use the pair at
            // 1 * 640 + 4. A rectangle with an odd edge therefore recolours the whole block it
            // cuts.
            uint8_t* c = uv + static_cast<size_t>(row / 2) * width + (col & ~1);
            c[0] = u;
            c[1] = v;
        }
    }
}

// Glyph-like strokes in a text area, dark on light.
void DrawText(std::vector<uint8_t>& p, int width, int height, int x0, int y0, int w, int h,
              uint32_t seed) {
    for (int line = 0; line * 18 + 14 < h; ++line) {
        int x = x0 + 6;
        for (uint32_t glyph = 0; x + 8 < x0 + w; ++glyph) {
            // No pixel position or picture number goes in, so a moving window carries the same
            // text along.
            uint32_t bits = Hash(seed * 7919 + line * 131 + glyph);
            if ((bits & 15) == 0) {
                x += 6;  // a space
                continue;
            }
            for (int gy = 0; gy < 12; ++gy) {
                for (int gx = 0; gx < 6; ++gx) {
                    // Keeps about one pixel in four as a stroke.
                    if (Hash(bits + gy * 6 + gx) & 3)
                        continue;
                    int px = x + gx, py = y0 + line * 18 + 2 + gy;
                    // Only the right and bottom are checked, so x0 and y0 must not be negative.
                    // Colour is left as the background's.
                    if (px < width && py < height)
                        p[static_cast<size_t>(py) * width + px] = 40;
                }
            }
            x += 8;
        }
    }
}

}  // namespace

std::vector<uint8_t> MakeScreenPicture(int width, int height, int index) {
    // One brightness byte per pixel plus half as many colour bytes: 640 x 360 takes 230400 +
    // 115200.
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3 / 2);
    uint8_t* uv = p.data() + static_cast<size_t>(width) * height;
    // Integer division keeps the gradient between 60 and 158 (60 + 79 + 19).
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col)
            p[static_cast<size_t>(row) * width + col] =
                static_cast<uint8_t>(60 + 80 * row / height + 20 * col / width);
    }
    for (int row = 0; row < height / 2; ++row) {
        for (int col = 0; col < width; col += 2) {
            uv[static_cast<size_t>(row) * width + col] =
                static_cast<uint8_t>(150 + 20 * col / width);
            uv[static_cast<size_t>(row) * width + col + 1] = 110;
        }
    }
    // A task bar and two still windows full of text.
    FillRect(p, width, height, 0, height - 40, width, 40, 50, 140, 120);
    FillRect(p, width, height, width / 16, height / 12, width / 2, height / 2, 230, 128, 128);
    DrawText(p, width, height, width / 16, height / 12 + 24, width / 2, height / 2 - 24, 1);
    // Drawn after the window's body, whose top 24 rows it covers; the text starts below it.
    FillRect(p, width, height, width / 16, height / 12, width / 2, 24, 90, 170, 100);
    // A window that moves four pixels right and two down per picture.
    int mx = width / 3 + (index * 4) % (width / 3), my = height / 4 + (index * 2) % (height / 4);
    // The remainders bring the window back before it leaves the picture. At 640 x 360, mx stays
    // within 213 to 425, so the right edge reaches 638 at most; picture 54 has moved 216 % 213 = 3
    // pixels.
    FillRect(p, width, height, mx, my, width / 3, height / 3, 220, 120, 135);
    DrawText(p, width, height, mx, my + 20, width / 3, height / 3 - 20, 2);
    FillRect(p, width, height, mx, my, width / 3, 20, 70, 100, 180);
    return p;
}

std::vector<EncodedFrame> EncodeScreenSequence(int width, int height, int count,
                                               const std::vector<int>& keyAt) {
    H264Encoder encoder;
    std::vector<EncodedFrame> stream;
    if (!encoder.Open(width, height, 30, 6000000, 12000000))
        return stream;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> picture = MakeScreenPicture(width, height, i);
        bool force = std::find(keyAt.begin(), keyAt.end(), i) != keyAt.end();
        encoder.Encode(picture.data(), i * 333333LL, force, stream);
    }
    return stream;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool bgra) {
    // Differing sizes count as the worst match, so a comparison against a minimum fails without
    // reading past either image.
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (bgra && i % 4 == 3)
            continue;
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        ++count;
    }
    // Identical images would divide by zero below, so they get a fixed high value.
    if (sum == 0)
        return 99;
    // Averages over the bytes compared, without the skipped fourth ones: if each differs by 1, the
    // result is about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 * count / sum);
}
