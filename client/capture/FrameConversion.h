// The two image steps between a captured BGRA picture and the encoder: an
// area-averaging downscale and the BT.709 limited-range NV12 conversion.
#pragma once

#include <cstdint>
#include <vector>

// The thread's scaler, made once when the capture thread starts. The box
// filter it wraps keeps no state between calls, so this only records that
// the scaler is there; a null context means scaling is unavailable.
struct ScalerContext {
    bool ready = true;
};

// Shrinks (or stretches) a packed BGRA image to target size; out becomes
// targetWidth * targetHeight * 4 bytes with packed rows. False, with a log
// line, when the sizes or the pointers are unusable.
bool ScaleBGRA(ScalerContext* scaler, const uint8_t* source, int sourceWidth, int sourceHeight,
               int targetWidth, int targetHeight, std::vector<uint8_t>& out);

// Converts the top-left width x height pixels (both even) of a BGRA image
// whose rows are sourceStride bytes apart into NV12 in out. The fourth byte
// of a pixel never affects the result.
void BGRAtoNV12(const uint8_t* source, int sourceStride, int width, int height,
                std::vector<uint8_t>& out);

// The same conversion with a chosen row kernel; false (out untouched) when
// this processor lacks it. For tests and benchmarks.
enum class ConversionRows { Scalar, Ssse3, Avx2 };
bool BGRAtoNV12Using(ConversionRows rows, const uint8_t* source, int sourceStride, int width,
                     int height, std::vector<uint8_t>& out);

// The plain per-pixel form of the same conversion; BGRAtoNV12 must match it
// byte for byte.
void BGRAtoNV12Reference(const uint8_t* source, int sourceStride, int width, int height,
                         std::vector<uint8_t>& out);
