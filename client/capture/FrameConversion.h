// SPDX-License-Identifier: GPL-3.0-or-later
// The two image steps between a captured BGRA picture and the encoder: an
// area-averaging downscale and the BT.709 limited-range NV12 conversion.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/CursorOverlay.h"

// Where one output pixel of an area filter lies along one axis: the source
// pixels it covers and the share of each, in fixed point, the shares of one
// output pixel summing to exactly one.
struct AreaTaps {
    int sourceSize = 0;
    int targetSize = 0;
    std::vector<int> first;       // first source pixel, per output pixel
    std::vector<int> begin;       // where its shares start (one more entry at the end)
    std::vector<uint16_t> share;  // the columns pad every run to one even length
};

// The thread's scaler, made once when the capture thread starts: it keeps
// the filter tables from picture to picture, as the sizes stay the same for
// a whole session. A null context means scaling is unavailable.
struct ScalerContext {
    bool ready = true;
    AreaTaps columns;
    AreaTaps rows;
    // The column shares laid out for the 256-bit rows: per two output pixels
    // and pair of shares, the first pixel's pair four times, then the second's.
    std::vector<int32_t> columnLanes;
};

// Shrinks (or stretches) a packed BGRA image to target size by area
// averaging: each output pixel is the mean of the source area it covers,
// partly covered pixels weighing by their covered part. out becomes
// targetWidth * targetHeight * 4 bytes with packed rows. False, with a log
// line, when the sizes or the pointers are unusable.
bool ScaleBGRA(ScalerContext* scaler, const uint8_t* source, int sourceWidth, int sourceHeight,
               int targetWidth, int targetHeight, std::vector<uint8_t>& out);

// The same scaling with a chosen row kernel; false (out untouched) when
// this processor lacks it. For tests and benchmarks.
enum class ScaleRows { Scalar, Sse2, Avx2 };
bool ScaleBGRAUsing(ScaleRows rows, ScalerContext* scaler, const uint8_t* source, int sourceWidth,
                    int sourceHeight, int targetWidth, int targetHeight, std::vector<uint8_t>& out);

// The same scaling of output rows [firstRow, lastRow) only, into out, which
// keeps its other rows (out is made targetWidth * targetHeight * 4 bytes if
// it is not). The bytes of those rows are the whole scaling's.
bool ScaleBGRARows(ScalerContext* scaler, const uint8_t* source, int sourceWidth, int sourceHeight,
                   int targetWidth, int targetHeight, int firstRow, int lastRow,
                   std::vector<uint8_t>& out);
bool ScaleBGRARowsUsing(ScaleRows rows, ScalerContext* scaler, const uint8_t* source,
                        int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                        int firstRow, int lastRow, std::vector<uint8_t>& out);

// The plain per-pixel form of the same scaling, its shares worked out from
// the covered areas for every pixel; ScaleBGRA must match it byte for byte.
// Sizes at least 1.
void ScaleBGRAReference(const uint8_t* source, int sourceWidth, int sourceHeight, int targetWidth,
                        int targetHeight, std::vector<uint8_t>& out);

// Converts the top-left width x height pixels (both even) of a BGRA image
// whose rows are sourceStride bytes apart into NV12 in out. The fourth byte
// of a pixel never affects the result.
void BGRAtoNV12(const uint8_t* source, int sourceStride, int width, int height,
                std::vector<uint8_t>& out);

// Converts only the pixels of area (even edges, inside width x height) into
// nv12, the NV12 picture of width x height already made (width * height *
// 3 / 2 bytes), leaving the rest of it as it is. Its bytes are those
// BGRAtoNV12 gives there.
void BGRAtoNV12Area(const uint8_t* source, int sourceStride, int width, int height,
                    const PixelArea& area, uint8_t* nv12);

// The same conversion with a chosen row kernel; false (out untouched) when
// this processor lacks it. For tests and benchmarks.
enum class ConversionRows { Scalar, Ssse3, Avx2 };
bool BGRAtoNV12Using(ConversionRows rows, const uint8_t* source, int sourceStride, int width,
                     int height, std::vector<uint8_t>& out);

// The plain per-pixel form of the same conversion; BGRAtoNV12 must match it
// byte for byte.
void BGRAtoNV12Reference(const uint8_t* source, int sourceStride, int width, int height,
                         std::vector<uint8_t>& out);
