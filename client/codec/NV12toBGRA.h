// SPDX-License-Identifier: GPL-3.0-or-later
// NV12 to top-down BGRA, BT.709 limited range, in integer arithmetic.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

using BgraImage = std::shared_ptr<std::vector<uint8_t>>;

// The top-left displayWidth x displayHeight of an NV12 picture of frameHeight
// rows of stride bytes (chroma plane at stride x frameHeight) as a new packed
// BGRA image, or null when the sizes or the length do not allow it.
BgraImage NV12toBGRA(const uint8_t* plane, uint64_t length, int stride, int frameHeight,
                     int displayWidth, int displayHeight);
// The same into an image the caller keeps (resized to fit); false as above.
bool NV12toBGRAInto(const uint8_t* plane, uint64_t length, int stride, int frameHeight,
                    int displayWidth, int displayHeight, std::vector<uint8_t>& image);

struct PicturePlanes;
// The same from a picture's planes, where the decoder keeps it (frameWidth x
// frameHeight luma pixels); false when the sizes do not allow it.
bool PlanesToBGRAInto(const PicturePlanes& planes, int frameWidth, int frameHeight,
                      int displayWidth, int displayHeight, std::vector<uint8_t>& image);

// U and V bytes of count pairs into U, V pairs.
void InterleaveUV(const uint8_t* u, const uint8_t* v, int count, uint8_t* uv);

// Converts count pixels of one row: y holds count luma bytes, uv the U, V
// pair of every two pixels. The plain form is the reference the fast one
// (vector instructions where the processor has them) must equal.
void NV12RowToBGRAPlain(const uint8_t* y, const uint8_t* uv, int count, uint8_t* out);
void NV12RowToBGRAFast(const uint8_t* y, const uint8_t* uv, int count, uint8_t* out);
// The two luma rows that share one chroma row (y1 and out1 may be null).
void NV12RowPairToBGRAFast(const uint8_t* y0, const uint8_t* y1, const uint8_t* uv, int count,
                           uint8_t* out0, uint8_t* out1);

// The row forms, so tests and benchmarks can hold each to the reference.
enum class NV12Rows { Plain, Avx2, Avx512 };
// Plain, then each vector form this processor can run.
std::vector<NV12Rows> AvailableNV12Rows();
const char* NV12RowsName(NV12Rows rows);  // "plain", "avx2", "avx512"
void NV12RowPairToBGRAUsing(NV12Rows rows, const uint8_t* y0, const uint8_t* y1, const uint8_t* uv,
                            int count, uint8_t* out0, uint8_t* out1);
