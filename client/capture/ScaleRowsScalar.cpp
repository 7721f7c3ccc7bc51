// SPDX-License-Identifier: GPL-3.0-or-later
// The scaler's rows one value at a time: the fallback where the processor
// has no vector rows, and the vector rows' tails.
#include "capture/ScaleRows.h"

namespace {

// The shares of output row y sit at share[begin[y]] up to share[begin[y + 1]], one for each
// covered source row. Those rows follow each other from row first[y] on, n bytes apart, so the
// source must have no padding between rows.
void SumRowsScalar(const AreaTaps& rows, const uint8_t* source, size_t n, int y, int16_t* out) {
    const size_t begin = static_cast<size_t>(rows.begin[static_cast<size_t>(y)]);
    const size_t count = static_cast<size_t>(rows.begin[static_cast<size_t>(y) + 1]) - begin;
    const uint16_t* shares = rows.share.data() + begin;
    const uint8_t* top = source + static_cast<size_t>(rows.first[static_cast<size_t>(y)]) * n;
    for (size_t x = 0; x < n; ++x) {
        uint32_t sum = 0;
        for (size_t k = 0; k < count; ++k)
            sum += uint32_t{shares[k]} * top[k * n + x];
        // Adding 1 before the shift rounds a half up. The largest sum, 255 * 256 = 65280, becomes
        // 32640 and still fits int16_t.
        out[x] = static_cast<int16_t>((sum + 1) >> 1);
    }
}

void SumColumnsAll(const ScalerContext& scaler, const int16_t* row, int targetWidth, uint8_t* out) {
    SumColumnsScalar(scaler, row, 0, targetWidth, out);
}

void HalveRowsAll(const uint8_t* row0, const uint8_t* row1, int targetWidth, uint8_t* out) {
    HalveRowsScalar(row0, row1, 0, targetWidth, out);
}

}  // namespace

void SumColumnsScalar(const ScalerContext& scaler, const int16_t* row, int x, int targetWidth,
                      uint8_t* out) {
    const AreaTaps& columns = scaler.columns;
    // The length of the first run serves for all pixels, since the runs are padded to one length.
    // That lets a tail start at any x by plain multiplication.
    const size_t run = static_cast<size_t>(columns.begin[1] - columns.begin[0]);
    for (; x < targetWidth; ++x) {
        const uint16_t* shares = columns.share.data() + static_cast<size_t>(x) * run;
        const int16_t* p = row + static_cast<size_t>(columns.first[static_cast<size_t>(x)]) * 4;
        int32_t sums[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < run; ++k, p += 4) {
            for (int c = 0; c < 4; ++c)
                sums[c] += int32_t{shares[k]} * p[c];
        }
        // No clamp is needed: a full first-pass value of 32640 under shares adding up to 16384,
        // rounded and shifted by 21, gives 255.
        for (int c = 0; c < 4; ++c)
            out[static_cast<size_t>(x) * 4 + c] =
                static_cast<uint8_t>((sums[c] + kOutputRound) >> kOutputShift);
    }
}

void HalveRowsScalar(const uint8_t* row0, const uint8_t* row1, int x, int targetWidth,
                     uint8_t* out) {
    for (size_t i = static_cast<size_t>(x) * 4; i < static_cast<size_t>(targetWidth) * 4; ++i) {
        // Output byte 5 (pixel 1, channel 1) reads bytes 9 and 13 of both rows, the same channel
        // in source pixels 2 and 3.
        const size_t at = (i / 4) * 8 + i % 4;
        out[i] = static_cast<uint8_t>((row0[at] + row0[at + 4] + row1[at] + row1[at + 4] + 2) >> 2);
    }
}

ScaleKernels ScalarScaleKernels() {
    return {SumRowsScalar, SumColumnsAll, HalveRowsAll};
}
