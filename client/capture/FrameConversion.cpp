// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/FrameConversion.h"

#include "core/RowSplit.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline int Luma(const uint8_t* p) {
    return ((16 * p[0] + 157 * p[1] + 47 * p[2] + 128) >> 8) + 16;
}

inline uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One 2x2 block: four luma bytes and one U, V pair. a and b are the block's
// top-left pixel in rows y and y + 1; x is the block's column.
inline void ConvertBlock(const uint8_t* a, const uint8_t* b, int x, uint8_t* yRow0, uint8_t* yRow1,
                         uint8_t* uvRow) {
    yRow0[x] = static_cast<uint8_t>(Luma(a));
    yRow0[x + 1] = static_cast<uint8_t>(Luma(a + 4));
    yRow1[x] = static_cast<uint8_t>(Luma(b));
    yRow1[x + 1] = static_cast<uint8_t>(Luma(b + 4));
    int avgB = (a[0] + a[4] + b[0] + b[4] + 2) >> 2;
    int avgG = (a[1] + a[5] + b[1] + b[5] + 2) >> 2;
    int avgR = (a[2] + a[6] + b[2] + b[6] + 2) >> 2;
    uvRow[x] = Clamp255(((112 * avgB - 87 * avgG - 26 * avgR + 128) >> 8) + 128);
    uvRow[x + 1] = Clamp255(((112 * avgR - 102 * avgG - 10 * avgB + 128) >> 8) + 128);
}

// Converts blocks [xBegin, width) of one row pair with the scalar formula.
void ConvertRowPairScalar(const uint8_t* row0, const uint8_t* row1, int xBegin, int width,
                          uint8_t* yRow0, uint8_t* yRow1, uint8_t* uvRow) {
    // A trailing odd column has no partner, so only whole blocks are done.
    for (int x = xBegin; x + 1 < width; x += 2) {
        ConvertBlock(row0 + static_cast<size_t>(x) * 4, row1 + static_cast<size_t>(x) * 4, x, yRow0,
                     yRow1, uvRow);
    }
}

#if defined(__x86_64__)

// Eight pixels (four blocks) of a row pair per step, 128 bits wide: the
// same steps as the 256-bit rows below (see there), without their lane
// reordering.
__attribute__((target("ssse3"))) inline __m128i LumaWords8(__m128i p0, __m128i p1, __m128i coef,
                                                           __m128i bias, __m128i round) {
    __m128i sums = _mm_hadd_epi16(_mm_maddubs_epi16(coef, _mm_xor_si128(p0, bias)),
                                  _mm_maddubs_epi16(coef, _mm_xor_si128(p1, bias)));
    return _mm_srli_epi16(_mm_add_epi16(sums, round), 8);
}

__attribute__((target("ssse3"))) inline __m128i ColumnPairs8(__m128i pixels, __m128i gather,
                                                             __m128i ones) {
    return _mm_maddubs_epi16(_mm_shuffle_epi8(pixels, gather), ones);
}

__attribute__((target("ssse3"))) void ConvertRowPairSsse3(const uint8_t* row0, const uint8_t* row1,
                                                          int width, uint8_t* yRow0, uint8_t* yRow1,
                                                          uint8_t* uvRow) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i yCoef =
        _mm_setr_epi8(16, static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                      static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0);
    const __m128i yRound = _mm_set1_epi16(128 * 220 + 128 + (16 << 8));
    const __m128i gather = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i uCoef =
        _mm_setr_epi8(112, -87, -26, 0, 112, -87, -26, 0, 112, -87, -26, 0, 112, -87, -26, 0);
    const __m128i vCoef =
        _mm_setr_epi8(-10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0);
    const __m128i cRound = _mm_set1_epi16(static_cast<short>(128 + (128 << 8)));
    const __m128i uvOrder = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);

    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* p0 = row0 + static_cast<size_t>(x) * 4;
        const uint8_t* p1 = row1 + static_cast<size_t>(x) * 4;
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 16));
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 16));

        __m128i y = _mm_packus_epi16(LumaWords8(a0, a1, yCoef, bias, yRound),
                                     LumaWords8(b0, b1, yCoef, bias, yRound));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(yRow0 + x), y);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(yRow1 + x), _mm_srli_si128(y, 8));

        __m128i q0 = _mm_add_epi16(ColumnPairs8(a0, gather, ones), ColumnPairs8(b0, gather, ones));
        __m128i q1 = _mm_add_epi16(ColumnPairs8(a1, gather, ones), ColumnPairs8(b1, gather, ones));
        q0 = _mm_srli_epi16(_mm_add_epi16(q0, two), 2);
        q1 = _mm_srli_epi16(_mm_add_epi16(q1, two), 2);
        __m128i averages = _mm_packus_epi16(q0, q1);
        __m128i uv =
            _mm_hadd_epi16(_mm_maddubs_epi16(averages, uCoef), _mm_maddubs_epi16(averages, vCoef));
        uv = _mm_srli_epi16(_mm_add_epi16(uv, cRound), 8);
        uv = _mm_shuffle_epi8(_mm_packus_epi16(uv, uv), uvOrder);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(uvRow + x), uv);
    }
    ConvertRowPairScalar(row0, row1, x, width, yRow0, yRow1, uvRow);
}

// Sixteen pixels (eight blocks) of a row pair per step, 256 bits wide.
//
// Luma: the byte multiply-add takes its first operand unsigned and its
// second signed, so the coefficients 16, 157, 47 go first and the pixels,
// shifted to -128..127, second. Each pair sum then stays within 16 bits
// signed, the whole sum is S - 128 * 220 with S = 16 B + 157 G + 47 R, and
// adding back 28160 plus the rounding and the +16 (as 16 << 8) gives
// S + 4224 <= 60324 in unsigned 16 bits, exact.
//
// Chroma: a byte shuffle puts each block's two columns side by side, a
// multiply-add by one sums them, the two rows are added and the average is
// rounded in 16 bits, as the scalar formula does. The averages are packed
// back to bytes, where the U and V coefficients (all within -128..127) apply
// with one byte multiply-add each; U + 128 + (128 << 8) stays within
// unsigned 16 bits, so a logical shift gives the floor the formula asks for.
//
// The 256-bit unpacks and packs work per 128-bit lane; one dword permute
// at the end puts the pixels back in order.
__attribute__((target("avx2"))) inline __m256i LumaWords(__m256i p0, __m256i p1, __m256i coef,
                                                         __m256i bias, __m256i round) {
    __m256i sums = _mm256_hadd_epi16(_mm256_maddubs_epi16(coef, _mm256_xor_si256(p0, bias)),
                                     _mm256_maddubs_epi16(coef, _mm256_xor_si256(p1, bias)));
    return _mm256_srli_epi16(_mm256_add_epi16(sums, round), 8);
}

__attribute__((target("avx2"))) inline __m256i ColumnPairs(__m256i pixels, __m256i gather,
                                                           __m256i ones) {
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, gather), ones);
}

__attribute__((target("avx2"))) void ConvertRowPairAvx2(const uint8_t* row0, const uint8_t* row1,
                                                        int width, uint8_t* yRow0, uint8_t* yRow1,
                                                        uint8_t* uvRow) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i yCoef =
        _mm256_setr_epi8(16, static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                         static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                         static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                         static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0);
    const __m256i yRound = _mm256_set1_epi16(128 * 220 + 128 + (16 << 8));
    const __m256i gather = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                            4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i uCoef =
        _mm256_setr_epi8(112, -87, -26, 0, 112, -87, -26, 0, 112, -87, -26, 0, 112, -87, -26, 0,
                         112, -87, -26, 0, 112, -87, -26, 0, 112, -87, -26, 0, 112, -87, -26, 0);
    const __m256i vCoef = _mm256_setr_epi8(-10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0,
                                           -10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0,
                                           -10, -102, 112, 0, -10, -102, 112, 0);
    const __m256i cRound = _mm256_set1_epi16(static_cast<short>(128 + (128 << 8)));
    const __m256i uvOrder = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                             0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i laneOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);

    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p0 = row0 + static_cast<size_t>(x) * 4;
        const uint8_t* p1 = row1 + static_cast<size_t>(x) * 4;
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + 32));
        __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1));
        __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + 32));

        __m256i y =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(LumaWords(a0, a1, yCoef, bias, yRound),
                                                            LumaWords(b0, b1, yCoef, bias, yRound)),
                                        laneOrder);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yRow0 + x), _mm256_castsi256_si128(y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yRow1 + x), _mm256_extracti128_si256(y, 1));

        __m256i q0 = _mm256_add_epi16(ColumnPairs(a0, gather, ones), ColumnPairs(b0, gather, ones));
        __m256i q1 = _mm256_add_epi16(ColumnPairs(a1, gather, ones), ColumnPairs(b1, gather, ones));
        q0 = _mm256_srli_epi16(_mm256_add_epi16(q0, two), 2);
        q1 = _mm256_srli_epi16(_mm256_add_epi16(q1, two), 2);
        __m256i averages = _mm256_packus_epi16(q0, q1);
        __m256i uv = _mm256_hadd_epi16(_mm256_maddubs_epi16(averages, uCoef),
                                       _mm256_maddubs_epi16(averages, vCoef));
        uv = _mm256_srli_epi16(_mm256_add_epi16(uv, cRound), 8);
        uv = _mm256_shuffle_epi8(_mm256_packus_epi16(uv, uv), uvOrder);
        uv = _mm256_permutevar8x32_epi32(uv, laneOrder);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uvRow + x), _mm256_castsi256_si128(uv));
    }
    ConvertRowPairScalar(row0, row1, x, width, yRow0, yRow1, uvRow);
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

bool HaveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

#endif

using RowPairFunction = void (*)(const uint8_t*, const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*);

// Pictures of this many rows or more are converted by two threads.
constexpr int kSplitRows = 256;

void ConvertRows(const uint8_t* source, int sourceStride, int width, int height,
                 std::vector<uint8_t>& out, RowPairFunction rowPair) {
    const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    out.resize(lumaSize * 3 / 2);
    if (height <= 0 || width <= 0)
        return;
    uint8_t* luma = out.data();
    uint8_t* chroma = out.data() + lumaSize;
    const ptrdiff_t stride = sourceStride;
    // Only whole row pairs: a trailing odd row has no chroma of its own.
    SplitRows(height & ~1, 2, kSplitRows, [&](int first, int last) {
        for (int y = first; y + 1 < last; y += 2) {
            const uint8_t* row0 = source + y * stride;
            rowPair(row0, row0 + stride, width, luma + static_cast<size_t>(y) * width,
                    luma + static_cast<size_t>(y + 1) * width,
                    chroma + static_cast<size_t>(y / 2) * width);
        }
    });
}

void ScalarRowPair(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* yRow0,
                   uint8_t* yRow1, uint8_t* uvRow) {
    ConvertRowPairScalar(row0, row1, 0, width, yRow0, yRow1, uvRow);
}

ConversionRows FastestConversion() {
#if defined(__x86_64__)
    if (HaveAvx2())
        return ConversionRows::Avx2;
    if (HaveSsse3())
        return ConversionRows::Ssse3;
#endif
    return ConversionRows::Scalar;
}

// The row pair kernel of that choice; null when this processor lacks it.
RowPairFunction RowPairOf(ConversionRows rows) {
#if defined(__x86_64__)
    if (rows == ConversionRows::Avx2)
        return HaveAvx2() ? ConvertRowPairAvx2 : nullptr;
    if (rows == ConversionRows::Ssse3)
        return HaveSsse3() ? ConvertRowPairSsse3 : nullptr;
#endif
    return rows == ConversionRows::Scalar ? ScalarRowPair : nullptr;
}

}  // namespace

void BGRAtoNV12(const uint8_t* source, int sourceStride, int width, int height,
                std::vector<uint8_t>& out) {
    BGRAtoNV12Using(FastestConversion(), source, sourceStride, width, height, out);
}

void BGRAtoNV12Area(const uint8_t* source, int sourceStride, int width, int height,
                    const PixelArea& area, uint8_t* nv12) {
    if (area.left < 0 || area.top < 0 || area.right > width || area.bottom > height ||
        area.Empty() || ((area.left | area.top) & 1) != 0)
        return;
    const RowPairFunction rowPair = RowPairOf(FastestConversion());
    const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    const ptrdiff_t stride = sourceStride;
    const int columns = area.right - area.left;
    const size_t x = static_cast<size_t>(area.left);
    for (int y = area.top; y + 1 < area.bottom; y += 2) {
        const uint8_t* row0 = source + y * stride + area.left * 4;
        uint8_t* luma = nv12 + static_cast<size_t>(y) * width + x;
        rowPair(row0, row0 + stride, columns, luma, luma + width,
                nv12 + lumaSize + static_cast<size_t>(y / 2) * width + x);
    }
}

bool BGRAtoNV12Using(ConversionRows rows, const uint8_t* source, int sourceStride, int width,
                     int height, std::vector<uint8_t>& out) {
    const RowPairFunction rowPair = RowPairOf(rows);
    if (rowPair == nullptr)
        return false;
    ConvertRows(source, sourceStride, width, height, out, rowPair);
    return true;
}

void BGRAtoNV12Reference(const uint8_t* source, int sourceStride, int width, int height,
                         std::vector<uint8_t>& out) {
    const int64_t lumaSize = static_cast<int64_t>(width) * height;
    out.resize(static_cast<size_t>(lumaSize * 3 / 2));
    if (height <= 0)
        return;
    auto pixel = [&](int c, int r) {
        return source + static_cast<ptrdiff_t>(r) * sourceStride + static_cast<ptrdiff_t>(c) * 4;
    };
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            int sumB = 0, sumG = 0, sumR = 0;
            for (int r = y; r < y + 2; ++r) {
                for (int c = x; c < x + 2; ++c) {
                    const uint8_t* p = pixel(c, r);
                    int32_t luma = ((16 * p[0] + 157 * p[1] + 47 * p[2] + 128) >> 8) + 16;
                    out[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(luma);
                    sumB += p[0];
                    sumG += p[1];
                    sumR += p[2];
                }
            }
            int avgB = (sumB + 2) >> 2, avgG = (sumG + 2) >> 2, avgR = (sumR + 2) >> 2;
            int u = ((112 * avgB - 87 * avgG - 26 * avgR + 128) >> 8) + 128;
            int v = ((112 * avgR - 102 * avgG - 10 * avgB + 128) >> 8) + 128;
            size_t at = static_cast<size_t>(lumaSize) + static_cast<size_t>(y / 2) * width + x;
            out[at] = Clamp255(u);
            out[at + 1] = Clamp255(v);
        }
    }
}
