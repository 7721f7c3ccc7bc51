// SPDX-License-Identifier: GPL-3.0-or-later
// The row kernels of the area scaler. Every kernel computes the integers of
// the plain definition (ScaleReference.cpp) exactly; they differ only in how
// many values one instruction handles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/FrameConversion.h"

// Row shares are 1/256ths, so a byte times its share stays within 16 bits
// and so does their sum (at most 255 * 256). Halved, a first-pass value
// (at most 32640) is a signed 16-bit number for the multiply-adds of the
// second pass, whose column shares are 1/16384ths: the sum stays below
// 32640 * 16384 < 2^31, and a flat picture comes out exactly flat.
constexpr int kRowShareBits = 8;
constexpr int kColumnShareBits = 14;
constexpr int kOutputShift = kRowShareBits - 1 + kColumnShareBits;
constexpr int32_t kOutputRound = 1 << (kOutputShift - 1);

struct ScaleKernels {
    // The pass down the columns for output row y: every byte of the covered
    // source rows (n bytes each) weighed by its row's share, halved and
    // rounded, into n values.
    void (*sumRows)(const AreaTaps& rows, const uint8_t* source, size_t n, int y, int16_t* out);
    // The pass along that row for every output pixel. Every run of column
    // shares has the same even length, padded with 0 shares that read the
    // zero values after the row.
    void (*sumColumns)(const ScalerContext& scaler, const int16_t* row, int targetWidth,
                       uint8_t* out);
    // Exactly half the size both ways: each output byte is the rounded mean
    // of the four under it, (a + b + c + d + 2) >> 2, which is what the two
    // passes give at this ratio.
    void (*halveRows)(const uint8_t* row0, const uint8_t* row1, int targetWidth, uint8_t* out);
};

ScaleKernels ScalarScaleKernels();
#if defined(__x86_64__)
ScaleKernels Sse2ScaleKernels();
ScaleKernels Avx2ScaleKernels();
bool HaveScaleAvx2();
#endif

// The scalar pass along the row for output pixels [x, targetWidth): the
// vector kernels' tail.
void SumColumnsScalar(const ScalerContext& scaler, const int16_t* row, int x, int targetWidth,
                      uint8_t* out);
// The scalar halving of output pixels [x, targetWidth).
void HalveRowsScalar(const uint8_t* row0, const uint8_t* row1, int x, int targetWidth,
                     uint8_t* out);
