// SPDX-License-Identifier: GPL-3.0-or-later
// Area-averaging scaler for packed BGRA pictures: a pass down the columns
// into one row of 16-bit values, then a pass along that row. Each output
// pixel is the mean of the source area it covers, partly covered pixels
// weighing by their covered part.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "capture/FrameConversion.h"
#include "core/ClientLog.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

// Row shares are 1/256ths, so a byte times its share stays within 16 bits
// and so does their sum (at most 255 * 256). Halved, a first-pass value
// (at most 32640) is a signed 16-bit number for the multiply-adds of the
// second pass, whose column shares are 1/16384ths: the sum stays below
// 32640 * 16384 < 2^31, and a flat picture comes out exactly flat.
constexpr int kRowShareBits = 8;
constexpr int kColumnShareBits = 14;
constexpr int kOutputShift = kRowShareBits - 1 + kColumnShareBits;
constexpr int32_t kOutputRound = 1 << (kOutputShift - 1);

// Output pixel j covers source pixels [j * s / t, (j + 1) * s / t). Counted
// in 1/t of a source pixel that is [j * s, (j + 1) * s), and source pixel i
// is [i * t, (i + 1) * t). The shares are rounded on their running sum, so
// those of one output pixel add up to exactly 1 << bits. With evenRuns every
// run is padded with 0 shares to the same even length, the longest one's.
void BuildTaps(AreaTaps& taps, int sourceSize, int targetSize, int bits, bool evenRuns) {
    if (taps.sourceSize == sourceSize && taps.targetSize == targetSize)
        return;
    taps.sourceSize = sourceSize;
    taps.targetSize = targetSize;
    taps.first.assign(static_cast<size_t>(targetSize), 0);
    taps.begin.assign(static_cast<size_t>(targetSize) + 1, 0);
    taps.share.clear();
    const int64_t s = sourceSize, t = targetSize, whole = int64_t{1} << bits;
    int64_t longest = 0;
    for (int64_t j = 0; j < t; ++j)
        longest = std::max(longest, ((j + 1) * s - 1) / t - j * s / t + 1);
    const int64_t run = evenRuns ? (longest + 1) / 2 * 2 : 0;
    for (int64_t j = 0; j < t; ++j) {
        const int64_t lo = j * s, hi = lo + s;
        taps.first[static_cast<size_t>(j)] = static_cast<int>(lo / t);
        const size_t start = taps.share.size();
        taps.begin[static_cast<size_t>(j)] = static_cast<int>(start);
        int64_t covered = 0, given = 0;
        for (int64_t i = lo / t; i <= (hi - 1) / t; ++i) {
            covered += std::min((i + 1) * t, hi) - std::max(i * t, lo);
            const int64_t upTo = (covered * whole + s / 2) / s;
            taps.share.push_back(static_cast<uint16_t>(upTo - given));
            given = upTo;
        }
        taps.share.resize(std::max(taps.share.size(), start + static_cast<size_t>(run)), 0);
    }
    taps.begin[static_cast<size_t>(t)] = static_cast<int>(taps.share.size());
}

// The length of every (padded) run of column shares.
size_t ColumnRun(const AreaTaps& columns) {
    return static_cast<size_t>(columns.begin[1] - columns.begin[0]);
}

// Pass down the columns for output row y: every byte of the covered source
// rows (n bytes each) weighed by its row's share, halved and rounded.
void SumRows(const AreaTaps& rows, const uint8_t* source, size_t n, int y, int16_t* out) {
    const size_t begin = static_cast<size_t>(rows.begin[static_cast<size_t>(y)]);
    const size_t count = static_cast<size_t>(rows.begin[static_cast<size_t>(y) + 1]) - begin;
    const uint16_t* shares = rows.share.data() + begin;
    const uint8_t* top = source + static_cast<size_t>(rows.first[static_cast<size_t>(y)]) * n;
    size_t x = 0;
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    for (; x + 16 <= n; x += 16) {
        __m128i low = zero, high = zero;
        for (size_t k = 0; k < count; ++k) {
            const __m128i share = _mm_set1_epi16(static_cast<short>(shares[k]));
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k * n + x));
            low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), share));
            high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), share));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_srli_epi16(_mm_add_epi16(low, one), 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8),
                         _mm_srli_epi16(_mm_add_epi16(high, one), 1));
    }
#endif
    for (; x < n; ++x) {
        uint32_t sum = 0;
        for (size_t k = 0; k < count; ++k)
            sum += uint32_t{shares[k]} * top[k * n + x];
        out[x] = static_cast<int16_t>((sum + 1) >> 1);
    }
}

// Pass along the row for every output pixel, its covered first-pass pixels
// two at a time; every run has the same even length (Pairs pairs, or
// pairs when Pairs is 0), padded with 0 shares that read the zero pixels
// after the row.
template <int Pairs>
void SumColumns(const AreaTaps& columns, const int16_t* row, int targetWidth, uint8_t* out) {
    const int pairs = Pairs > 0 ? Pairs : static_cast<int>(ColumnRun(columns) / 2);
    const uint16_t* shares = columns.share.data();
    for (int x = 0; x < targetWidth; ++x, shares += 2 * pairs) {
        const int16_t* p = row + static_cast<size_t>(columns.first[static_cast<size_t>(x)]) * 4;
#if defined(__x86_64__)
        __m128i sums = _mm_setzero_si128();
        for (int k = 0; k < pairs; ++k, p += 8) {
            uint32_t pair;
            std::memcpy(&pair, shares + 2 * k, sizeof(pair));
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // B0 B1 G0 G1 R0 R1 A0 A1 against s0 s1 s0 s1 ...
            const __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
            sums =
                _mm_add_epi32(sums, _mm_madd_epi16(paired, _mm_set1_epi32(static_cast<int>(pair))));
        }
        sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(kOutputRound)), kOutputShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums, sums), sums);
        const int32_t pixel = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + static_cast<size_t>(x) * 4, &pixel, sizeof(pixel));
#else
        int32_t sums[4] = {0, 0, 0, 0};
        for (int k = 0; k < 2 * pairs; ++k, p += 4) {
            for (int c = 0; c < 4; ++c)
                sums[c] += int32_t{shares[k]} * p[c];
        }
        for (int c = 0; c < 4; ++c)
            out[static_cast<size_t>(x) * 4 + c] =
                static_cast<uint8_t>((sums[c] + kOutputRound) >> kOutputShift);
#endif
    }
}

using ColumnPass = void (*)(const AreaTaps&, const int16_t*, int, uint8_t*);

// Short runs get a loop of fixed length, which the common ratios use.
ColumnPass ColumnPassFor(size_t run) {
    switch (run) {
        case 2:
            return SumColumns<1>;
        case 4:
            return SumColumns<2>;
        case 6:
            return SumColumns<3>;
        default:
            return SumColumns<0>;
    }
}

}  // namespace

bool ScaleBGRA(ScalerContext* scaler, const uint8_t* source, int sourceWidth, int sourceHeight,
               int targetWidth, int targetHeight, std::vector<uint8_t>& out) {
    // A missing scaler fails quietly: the thread that made it has said why.
    if (scaler == nullptr || !scaler->ready)
        return false;
    // Sizes are capped so that the filter tables' arithmetic stays within
    // 64 bits and their indices within int.
    constexpr int kMaxSide = 1 << 20;
    if (source == nullptr || sourceWidth < 1 || sourceHeight < 1 || sourceWidth > kMaxSide ||
        sourceHeight > kMaxSide) {
        LogPrintf("ScaleBGRA: CreateBitmapFromMemory failed hr=0x%08X", 0xFFFFFFFFu);
        return false;
    }
    if (targetWidth < 1 || targetHeight < 1 || targetWidth > kMaxSide || targetHeight > kMaxSide) {
        LogPrintf("ScaleBGRA: Initialize failed hr=0x%08X", 0xFFFFFFFFu);
        return false;
    }
    BuildTaps(scaler->columns, sourceWidth, targetWidth, kColumnShareBits, true);
    BuildTaps(scaler->rows, sourceHeight, targetHeight, kRowShareBits, false);
    const size_t n = static_cast<size_t>(sourceWidth) * 4;
    // Zero pixels after the row for the padding shares to read.
    const size_t run = ColumnRun(scaler->columns);
    scaler->columnRow.assign(n + run * 4, 0);
    const ColumnPass sumColumns = ColumnPassFor(run);
    out.resize(static_cast<size_t>(targetWidth) * static_cast<size_t>(targetHeight) * 4);
    for (int y = 0; y < targetHeight; ++y) {
        SumRows(scaler->rows, source, n, y, scaler->columnRow.data());
        sumColumns(scaler->columns, scaler->columnRow.data(), targetWidth,
                   out.data() + static_cast<size_t>(y) * targetWidth * 4);
    }
    return true;
}
