// SPDX-License-Identifier: GPL-3.0-or-later
// The scaler's rows 128 bits wide (SSE2, which every x86-64 processor has)
// and 256 bits wide (AVX2, where the processor has it). Each step is the
// scalar rows' arithmetic on several values at once, so the results are
// the same to the bit.
#include "capture/ScaleRows.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

namespace {

// Where output row y's covered source rows and their shares are.
struct RowRun {
    const uint16_t* shares;
    const uint8_t* top;
    size_t count;
};

RowRun RowRunOf(const AreaTaps& rows, const uint8_t* source, size_t n, int y) {
    const size_t begin = static_cast<size_t>(rows.begin[static_cast<size_t>(y)]);
    const size_t count = static_cast<size_t>(rows.begin[static_cast<size_t>(y) + 1]) - begin;
    return {rows.share.data() + begin,
            source + static_cast<size_t>(rows.first[static_cast<size_t>(y)]) * n, count};
}

void SumRowsTail(const RowRun& run, size_t x, size_t n, int16_t* out) {
    for (; x < n; ++x) {
        uint32_t sum = 0;
        for (size_t k = 0; k < run.count; ++k)
            sum += uint32_t{run.shares[k]} * run.top[k * n + x];
        out[x] = static_cast<int16_t>((sum + 1) >> 1);
    }
}

// Sums stay below 2^16 (see kRowShareBits), so 16-bit lanes that wrap
// modulo 2^16 and a logical shift give the exact unsigned result.
void SumRowsSse2(const AreaTaps& rows, const uint8_t* source, size_t n, int y, int16_t* out) {
    const RowRun run = RowRunOf(rows, source, n, y);
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i low = zero, high = zero;
        for (size_t k = 0; k < run.count; ++k) {
            const __m128i share = _mm_set1_epi16(static_cast<short>(run.shares[k]));
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.top + k * n + x));
            low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), share));
            high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), share));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_srli_epi16(_mm_add_epi16(low, one), 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8),
                         _mm_srli_epi16(_mm_add_epi16(high, one), 1));
    }
    SumRowsTail(run, x, n, out);
}

// One output pixel per step, its covered values two at a time: B0 B1 G0 G1
// R0 R1 A0 A1 against the pair of shares s0 s1 s0 s1 ...
template <int Pairs>
void SumColumnsSse2(const ScalerContext& scaler, const int16_t* row, int targetWidth,
                    uint8_t* out) {
    const AreaTaps& columns = scaler.columns;
    const int pairs = Pairs > 0 ? Pairs : (columns.begin[1] - columns.begin[0]) / 2;
    const uint16_t* shares = columns.share.data();
    const __m128i round = _mm_set1_epi32(kOutputRound);
    for (int x = 0; x < targetWidth; ++x, shares += 2 * pairs) {
        const int16_t* p = row + static_cast<size_t>(columns.first[static_cast<size_t>(x)]) * 4;
        __m128i sums = _mm_setzero_si128();
        for (int k = 0; k < pairs; ++k, p += 8) {
            uint32_t pair;
            std::memcpy(&pair, shares + 2 * k, sizeof(pair));
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
            sums =
                _mm_add_epi32(sums, _mm_madd_epi16(paired, _mm_set1_epi32(static_cast<int>(pair))));
        }
        sums = _mm_srai_epi32(_mm_add_epi32(sums, round), kOutputShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums, sums), sums);
        const int32_t pixel = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + static_cast<size_t>(x) * 4, &pixel, sizeof(pixel));
    }
}

void SumColumnsAnySse2(const ScalerContext& scaler, const int16_t* row, int targetWidth,
                       uint8_t* out) {
    // Short runs get a loop of fixed length, which the common ratios use.
    switch (scaler.columns.begin[1] - scaler.columns.begin[0]) {
        case 2:
            return SumColumnsSse2<1>(scaler, row, targetWidth, out);
        case 4:
            return SumColumnsSse2<2>(scaler, row, targetWidth, out);
        default:
            return SumColumnsSse2<0>(scaler, row, targetWidth, out);
    }
}

// Four output pixels per step. Without a byte shuffle the even and the odd
// pixels are parted as 32-bit lanes; widened to 16 bits, the four bytes
// under an output byte are summed, rounded and packed back in order.
void HalveRowsSse2(const uint8_t* row0, const uint8_t* row1, int targetWidth, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    int x = 0;
    for (; x + 4 <= targetWidth; x += 4) {
        const size_t at = static_cast<size_t>(x) * 8;
        auto pairSums = [&](const uint8_t* row, __m128i& low, __m128i& high) {
            const __m128 a =
                _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at)));
            const __m128 b =
                _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 16)));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            low = _mm_add_epi16(_mm_unpacklo_epi8(even, zero), _mm_unpacklo_epi8(odd, zero));
            high = _mm_add_epi16(_mm_unpackhi_epi8(even, zero), _mm_unpackhi_epi8(odd, zero));
        };
        __m128i low0, high0, low1, high1;
        pairSums(row0, low0, high0);
        pairSums(row1, low1, high1);
        const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(low0, low1), two), 2);
        const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(high0, high1), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4),
                         _mm_packus_epi16(low, high));
    }
    HalveRowsScalar(row0, row1, x, targetWidth, out);
}

#define SCALE_AVX2 __attribute__((target("avx2")))

SCALE_AVX2 void SumRowsAvx2(const AreaTaps& rows, const uint8_t* source, size_t n, int y,
                            int16_t* out) {
    const RowRun run = RowRunOf(rows, source, n, y);
    const __m256i one = _mm256_set1_epi16(1);
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
        for (size_t k = 0; k < run.count; ++k) {
            const __m256i share = _mm256_set1_epi16(static_cast<short>(run.shares[k]));
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.top + k * n + x));
            low = _mm256_add_epi16(
                low,
                _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)), share));
            high = _mm256_add_epi16(
                high, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)),
                                         share));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_srli_epi16(_mm256_add_epi16(low, one), 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16),
                            _mm256_srli_epi16(_mm256_add_epi16(high, one), 1));
    }
    SumRowsTail(run, x, n, out);
}

// Output pixels x and x + 1, one in each 128-bit lane: the sums of their
// four channels as 32-bit values, shifted down.
SCALE_AVX2 inline __m256i PixelPair(const ScalerContext& scaler, const int16_t* row, int x,
                                    int pairs) {
    const int16_t* a = row + static_cast<size_t>(scaler.columns.first[static_cast<size_t>(x)]) * 4;
    const int16_t* b =
        row + static_cast<size_t>(scaler.columns.first[static_cast<size_t>(x) + 1]) * 4;
    const int32_t* lanes = scaler.columnLanes.data() + static_cast<size_t>(x / 2) * pairs * 8;
    __m256i sums = _mm256_setzero_si256();
    for (int k = 0; k < pairs; ++k, a += 8, b += 8, lanes += 8) {
        const __m256i two = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
        const __m256i paired = _mm256_unpacklo_epi16(two, _mm256_srli_si256(two, 8));
        sums = _mm256_add_epi32(
            sums,
            _mm256_madd_epi16(paired, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes))));
    }
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(kOutputRound)), kOutputShift);
}

// Four output pixels per step: two pairs, packed to bytes, the lanes' 32-bit
// pixels put back in order (x, x + 2 | x + 1, x + 3 becomes x .. x + 3).
template <int Pairs>
SCALE_AVX2 void SumColumnsAvx2(const ScalerContext& scaler, const int16_t* row, int targetWidth,
                               uint8_t* out) {
    const int pairs = Pairs > 0 ? Pairs : (scaler.columns.begin[1] - scaler.columns.begin[0]) / 2;
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 4 <= targetWidth; x += 4) {
        const __m256i words = _mm256_packs_epi32(PixelPair(scaler, row, x, pairs),
                                                 PixelPair(scaler, row, x + 2, pairs));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4),
                         _mm256_castsi256_si128(bytes));
    }
    SumColumnsScalar(scaler, row, x, targetWidth, out);
}

SCALE_AVX2 void SumColumnsAnyAvx2(const ScalerContext& scaler, const int16_t* row, int targetWidth,
                                  uint8_t* out) {
    switch (scaler.columns.begin[1] - scaler.columns.begin[0]) {
        case 2:
            return SumColumnsAvx2<1>(scaler, row, targetWidth, out);
        case 4:
            return SumColumnsAvx2<2>(scaler, row, targetWidth, out);
        default:
            return SumColumnsAvx2<0>(scaler, row, targetWidth, out);
    }
}

// The two bytes of one channel in neighbouring pixels side by side, so one
// multiply-add by ones sums them: B0 B1 G0 G1 R0 R1 A0 A1 per pixel pair.
SCALE_AVX2 inline __m256i PairSums(const uint8_t* pixels, __m256i gather, __m256i ones) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, gather), ones);
}

// Eight output pixels per step from sixteen pixels of each row. The packed
// bytes hold pixels 0 1 4 5 | 2 3 6 7; a 64-bit permute puts them in order.
SCALE_AVX2 void HalveRowsAvx2(const uint8_t* row0, const uint8_t* row1, int targetWidth,
                              uint8_t* out) {
    const __m256i gather = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                            4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    int x = 0;
    for (; x + 8 <= targetWidth; x += 8) {
        const size_t at = static_cast<size_t>(x) * 8;
        __m256i low =
            _mm256_add_epi16(PairSums(row0 + at, gather, ones), PairSums(row1 + at, gather, ones));
        __m256i high = _mm256_add_epi16(PairSums(row0 + at + 32, gather, ones),
                                        PairSums(row1 + at + 32, gather, ones));
        low = _mm256_srli_epi16(_mm256_add_epi16(low, two), 2);
        high = _mm256_srli_epi16(_mm256_add_epi16(high, two), 2);
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<size_t>(x) * 4), bytes);
    }
    HalveRowsScalar(row0, row1, x, targetWidth, out);
}

}  // namespace

ScaleKernels Sse2ScaleKernels() {
    return {SumRowsSse2, SumColumnsAnySse2, HalveRowsSse2};
}

ScaleKernels Avx2ScaleKernels() {
    return {SumRowsAvx2, SumColumnsAnyAvx2, HalveRowsAvx2};
}

bool HaveScaleAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

#endif
