// SPDX-License-Identifier: GPL-3.0-or-later
// The area scaler written out from its definition, one output byte at a
// time, for the tests and the benchmark to hold the fast rows against. The
// shares come from the covered areas directly, not from the fast road's
// tables.
#include <algorithm>
#include <cstddef>

#include "capture/FrameConversion.h"
#include "capture/ScaleRows.h"

namespace {

// Along one axis of s source and t target pixels: output pixel j covers
// [j * s, (j + 1) * s) counted in 1/t of a source pixel, and source pixel i
// covers [i * t, (i + 1) * t). The part of j's area covered up to a point is
// rounded to 1/2^bits of the whole; a source pixel's share is the rounded
// cover at its end less that at its start, so one output pixel's shares add
// up to exactly 2^bits.
struct Axis {
    int64_t s, t;
    int bits;

    int64_t FirstPixel(int64_t j) const { return j * s / t; }
    int64_t LastPixel(int64_t j) const { return ((j + 1) * s - 1) / t; }
    int64_t Rounded(int64_t covered) const { return (covered * (int64_t{1} << bits) + s / 2) / s; }
    int64_t Share(int64_t j, int64_t i) const {
        const int64_t lo = j * s, hi = lo + s;
        return Rounded(std::min((i + 1) * t, hi) - lo) - Rounded(std::max(i * t, lo) - lo);
    }
};

// The shares of every output pixel, first source pixel to last.
std::vector<std::vector<int64_t>> SharesOf(const Axis& axis) {
    std::vector<std::vector<int64_t>> shares(static_cast<size_t>(axis.t));
    for (int64_t j = 0; j < axis.t; ++j) {
        for (int64_t i = axis.FirstPixel(j); i <= axis.LastPixel(j); ++i)
            shares[static_cast<size_t>(j)].push_back(axis.Share(j, i));
    }
    return shares;
}

}  // namespace

void ScaleBGRAReference(const uint8_t* source, int sourceWidth, int sourceHeight, int targetWidth,
                        int targetHeight, std::vector<uint8_t>& out) {
    const Axis across{sourceWidth, targetWidth, kColumnShareBits};
    const Axis down{sourceHeight, targetHeight, kRowShareBits};
    const auto columnShares = SharesOf(across), rowShares = SharesOf(down);
    out.resize(static_cast<size_t>(targetWidth) * static_cast<size_t>(targetHeight) * 4);
    auto byteAt = [&](int64_t x, int64_t y, int c) {
        return source[(static_cast<size_t>(y) * static_cast<size_t>(sourceWidth) +
                       static_cast<size_t>(x)) *
                          4 +
                      static_cast<size_t>(c)];
    };
    for (int64_t y = 0; y < targetHeight; ++y) {
        const auto& rows = rowShares[static_cast<size_t>(y)];
        for (int64_t x = 0; x < targetWidth; ++x) {
            const auto& columns = columnShares[static_cast<size_t>(x)];
            for (int c = 0; c < 4; ++c) {
                // First down the column (halved and rounded, as the first
                // pass keeps 16-bit values), then along the row.
                int64_t sum = 0;
                for (size_t i = 0; i < columns.size(); ++i) {
                    const int64_t column = across.FirstPixel(x) + static_cast<int64_t>(i);
                    int64_t weighed = 0;
                    for (size_t r = 0; r < rows.size(); ++r)
                        weighed += rows[r] *
                                   byteAt(column, down.FirstPixel(y) + static_cast<int64_t>(r), c);
                    sum += columns[i] * ((weighed + 1) >> 1);
                }
                out[(static_cast<size_t>(y) * static_cast<size_t>(targetWidth) +
                     static_cast<size_t>(x)) *
                        4 +
                    static_cast<size_t>(c)] =
                    static_cast<uint8_t>((sum + kOutputRound) >> kOutputShift);
            }
        }
    }
}
