// SPDX-License-Identifier: GPL-3.0-or-later
// Area-averaging scaler for packed BGRA pictures: a pass down the columns
// into one row of 16-bit values, then a pass along that row. Each output
// pixel is the mean of the source area it covers, partly covered pixels
// weighing by their covered part. Exactly half the size both ways takes a
// shorter road to the same bytes. The output rows are split between the
// calling thread and its helper.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "capture/FrameConversion.h"
#include "capture/ScaleRows.h"
#include "core/ClientLog.h"
#include "core/RowSplit.h"

namespace {

// Output pixel j covers source pixels [j * s / t, (j + 1) * s / t). Counted
// in 1/t of a source pixel that is [j * s, (j + 1) * s), and source pixel i
// is [i * t, (i + 1) * t). The shares are rounded on their running sum, so
// those of one output pixel add up to exactly 1 << bits. With evenRuns every
// run is padded with 0 shares to the same even length, the longest one's.
// False when the tables are those of these sizes already.
bool BuildTaps(AreaTaps& taps, int sourceSize, int targetSize, int bits, bool evenRuns) {
    if (taps.sourceSize == sourceSize && taps.targetSize == targetSize)
        return false;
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
    return true;
}

size_t ColumnRun(const AreaTaps& columns) {
    return static_cast<size_t>(columns.begin[1] - columns.begin[0]);
}

// The 256-bit rows' copy of the column shares (see ScalerContext). A last
// odd pixel gets 0 shares beside it.
void BuildColumnLanes(const AreaTaps& columns, std::vector<int32_t>& lanes) {
    const size_t run = ColumnRun(columns), pairs = run / 2;
    const size_t width = static_cast<size_t>(columns.targetSize), groups = (width + 1) / 2;
    lanes.assign(groups * pairs * 8, 0);
    for (size_t x = 0; x < width; ++x) {
        for (size_t k = 0; k < pairs; ++k) {
            uint32_t pair;
            std::memcpy(&pair, columns.share.data() + x * run + 2 * k, sizeof(pair));
            int32_t* lane = lanes.data() + ((x / 2) * pairs + k) * 8 + (x % 2) * 4;
            std::fill_n(lane, 4, static_cast<int32_t>(pair));
        }
    }
}

// Pictures of this many output rows or more are scaled by two threads.
constexpr int kSplitRows = 64;

// Output rows [rows.first, rows.last) of the picture.
struct RowRange {
    int first = 0;
    int last = 0;
};

void HalveAll(const ScaleKernels& kernels, const uint8_t* source, int sourceWidth, int targetWidth,
              RowRange range, uint8_t* out) {
    const size_t sourceRow = static_cast<size_t>(sourceWidth) * 4;
    const size_t targetRow = static_cast<size_t>(targetWidth) * 4;
    SplitRows(range.last - range.first, 1, kSplitRows, [&](int first, int last) {
        for (int y = range.first + first; y < range.first + last; ++y) {
            const uint8_t* top = source + static_cast<size_t>(y) * 2 * sourceRow;
            kernels.halveRows(top, top + sourceRow, targetWidth,
                              out + static_cast<size_t>(y) * targetRow);
        }
    });
}

void AverageAll(const ScaleKernels& kernels, const ScalerContext& scaler, const uint8_t* source,
                int sourceWidth, int targetWidth, RowRange range, uint8_t* out) {
    const size_t n = static_cast<size_t>(sourceWidth) * 4;
    const size_t padded = n + ColumnRun(scaler.columns) * 4;
    const size_t targetRow = static_cast<size_t>(targetWidth) * 4;
    SplitRows(range.last - range.first, 1, kSplitRows, [&](int first, int last) {
        // Each thread's row of the pass down the columns, kept for the
        // next picture; the values after the row are zero for the padding
        // shares to read.
        thread_local std::vector<int16_t> columnRow;
        if (columnRow.size() < padded)
            columnRow.resize(padded);
        std::fill(columnRow.begin() + static_cast<ptrdiff_t>(n),
                  columnRow.begin() + static_cast<ptrdiff_t>(padded), int16_t{0});
        for (int y = range.first + first; y < range.first + last; ++y) {
            kernels.sumRows(scaler.rows, source, n, y, columnRow.data());
            kernels.sumColumns(scaler, columnRow.data(), targetWidth,
                               out + static_cast<size_t>(y) * targetRow);
        }
    });
}

bool KernelsFor(ScaleRows rows, ScaleKernels& kernels) {
    switch (rows) {
        case ScaleRows::Scalar:
            kernels = ScalarScaleKernels();
            return true;
#if defined(__x86_64__)
        case ScaleRows::Sse2:
            kernels = Sse2ScaleKernels();
            return true;
        case ScaleRows::Avx2:
            if (!HaveScaleAvx2())
                return false;
            kernels = Avx2ScaleKernels();
            return true;
#endif
        default:
            return false;
    }
}

ScaleRows FastestRows() {
#if defined(__x86_64__)
    return HaveScaleAvx2() ? ScaleRows::Avx2 : ScaleRows::Sse2;
#else
    return ScaleRows::Scalar;
#endif
}

}  // namespace

bool ScaleBGRA(ScalerContext* scaler, const uint8_t* source, int sourceWidth, int sourceHeight,
               int targetWidth, int targetHeight, std::vector<uint8_t>& out) {
    return ScaleBGRAUsing(FastestRows(), scaler, source, sourceWidth, sourceHeight, targetWidth,
                          targetHeight, out);
}

bool ScaleBGRAUsing(ScaleRows rows, ScalerContext* scaler, const uint8_t* source, int sourceWidth,
                    int sourceHeight, int targetWidth, int targetHeight,
                    std::vector<uint8_t>& out) {
    return ScaleBGRARowsUsing(rows, scaler, source, sourceWidth, sourceHeight, targetWidth,
                              targetHeight, 0, targetHeight, out);
}

bool ScaleBGRARows(ScalerContext* scaler, const uint8_t* source, int sourceWidth, int sourceHeight,
                   int targetWidth, int targetHeight, int firstRow, int lastRow,
                   std::vector<uint8_t>& out) {
    return ScaleBGRARowsUsing(FastestRows(), scaler, source, sourceWidth, sourceHeight, targetWidth,
                              targetHeight, firstRow, lastRow, out);
}

bool ScaleBGRARowsUsing(ScaleRows rows, ScalerContext* scaler, const uint8_t* source,
                        int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                        int firstRow, int lastRow, std::vector<uint8_t>& out) {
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
    ScaleKernels kernels;
    if (!KernelsFor(rows, kernels))
        return false;
    const RowRange range{std::clamp(firstRow, 0, targetHeight),
                         std::clamp(lastRow, 0, targetHeight)};
    out.resize(static_cast<size_t>(targetWidth) * static_cast<size_t>(targetHeight) * 4);
    if (range.first >= range.last)
        return true;
    if (sourceWidth == 2 * targetWidth && sourceHeight == 2 * targetHeight) {
        HalveAll(kernels, source, sourceWidth, targetWidth, range, out.data());
        return true;
    }
    if (BuildTaps(scaler->columns, sourceWidth, targetWidth, kColumnShareBits, true))
        BuildColumnLanes(scaler->columns, scaler->columnLanes);
    BuildTaps(scaler->rows, sourceHeight, targetHeight, kRowShareBits, false);
    AverageAll(kernels, *scaler, source, sourceWidth, targetWidth, range, out.data());
    return true;
}
