// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/NV12toBGRA.h"

#include "codec/MediaTransform.h"
#include "core/RowSplit.h"

#include <algorithm>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The sums can leave the byte range on either side: Y 235 with U 240 gives (298 * 219 + 541 * 112
// + 128) >> 8 = 492 for blue, which a plain cast would wrap to 236.
inline uint8_t Clamp255(int32_t value) {
    return static_cast<uint8_t>(std::clamp<int32_t>(value, 0, 255));
}

// The one picture it reads: rows of stride bytes, luma then chroma, with the
// last chroma row needing the V byte of the last pixel's pair.
uint64_t BytesRead(int stride, int frameHeight, int displayWidth, int displayHeight) {
    // For a 5 x 3 picture with stride 5, luma ends at 15, the second chroma row starts at 20 and
    // its last pair ends at 26, while 5 * 3 * 3 / 2 gives only 22.
    uint64_t lastChromaRow = static_cast<uint64_t>(stride) * frameHeight +
                             static_cast<uint64_t>((displayHeight - 1) / 2) * stride;
    return lastChromaRow + static_cast<uint64_t>((displayWidth - 1) & ~1) + 2;
}

}  // namespace

void NV12RowToBGRAPlain(const uint8_t* y, const uint8_t* uv, int count, uint8_t* out) {
    for (int k = 0; k < count; ++k) {
        // Luma below 16 counts as black, so c is never negative.
        int32_t c = y[k] < 16 ? 0 : y[k] - 16;
        // Clearing the low bit makes both pixels of a pair read the same chroma: pixels 2 and 3
        // take uv[2] and uv[3].
        int32_t d = uv[k & ~1] - 128;
        int32_t e = uv[(k & ~1) + 1] - 128;
        // The factors are in 256ths. Adding 128 before the shift rounds to the nearest value, so Y
        // 235 without colour gives 65390 >> 8 = 255.
        out[4 * k + 0] = Clamp255((298 * c + 541 * d + 128) >> 8);
        out[4 * k + 1] = Clamp255((298 * c - 55 * d - 136 * e + 128) >> 8);
        out[4 * k + 2] = Clamp255((298 * c + 459 * e + 128) >> 8);
        out[4 * k + 3] = 255;
    }
}

bool NV12toBGRAInto(const uint8_t* plane, uint64_t length, int stride, int frameHeight,
                    int displayWidth, int displayHeight, std::vector<uint8_t>& image) {
    if (plane == nullptr || stride <= 0 || frameHeight <= 0 || displayWidth <= 0 ||
        displayHeight <= 0 || displayWidth > stride || displayHeight > frameHeight)
        return false;
    // Widened before multiplying, so large sizes do not overflow int.
    uint64_t needed = static_cast<uint64_t>(stride) * static_cast<uint64_t>(frameHeight) * 3 / 2;
    // An odd height or an odd stride reads a little past stride x height x 3/2.
    needed = std::max(needed, BytesRead(stride, frameHeight, displayWidth, displayHeight));
    // Refused before the resize, so a failed call leaves the caller's image as it was.
    if (length < needed)
        return false;
    // Same size as last time: no new memory and no zero fill.
    image.resize(static_cast<size_t>(displayWidth) * static_cast<size_t>(displayHeight) * 4);
    // Chroma follows all the rows of the frame, not just the displayed ones: with 1088 rows of
    // which 1080 are shown, it starts at stride * 1088.
    const uint8_t* chroma = plane + static_cast<size_t>(stride) * frameHeight;
    uint8_t* out = image.data();
    size_t outStride = static_cast<size_t>(displayWidth) * 4;
    for (int j = 0; j < displayHeight; j += 2) {
        // With an odd height the last luma row has no partner. The null pointers then keep the
        // kernel from writing past the image.
        bool pair = j + 1 < displayHeight;
        const uint8_t* y0 = plane + static_cast<size_t>(j) * stride;
        NV12RowPairToBGRAFast(y0, pair ? y0 + stride : nullptr,
                              chroma + static_cast<size_t>(j / 2) * stride, displayWidth,
                              out + j * outStride, pair ? out + (j + 1) * outStride : nullptr);
    }
    return true;
}

// 16 pairs a step.
void InterleaveUV(const uint8_t* u, const uint8_t* v, int count, uint8_t* uv) {
    // Shared by both loops, so the plain one finishes what the vector one leaves, or does
    // everything without SSE2.
    int k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= count; k += 16) {
        __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + k));
        __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k));
        // The low halves give pairs 0 to 7 and the high halves pairs 8 to 15, which fill 32 bytes
        // in order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * k), _mm_unpacklo_epi8(us, vs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * k + 16), _mm_unpackhi_epi8(us, vs));
    }
#endif
    for (; k < count; ++k) {
        uv[2 * k] = u[k];
        uv[2 * k + 1] = v[k];
    }
}

// Pictures of this many rows or more are converted by two threads.
constexpr int kSplitRows = 256;

bool PlanesToBGRAInto(const PicturePlanes& planes, int frameWidth, int frameHeight,
                      int displayWidth, int displayHeight, std::vector<uint8_t>& image) {
    // Without a V plane, the U plane is read as interleaved U, V pairs.
    const bool pairs = planes.v == nullptr;
    // An odd width still needs its last whole pair: 5 pixels take 6 bytes of interleaved chroma,
    // or 3 bytes in each separate plane. Negative pitches fail these tests too.
    if (planes.y == nullptr || planes.u == nullptr || displayWidth <= 0 || displayHeight <= 0 ||
        displayWidth > frameWidth || displayHeight > frameHeight || planes.yPitch < displayWidth ||
        planes.uPitch < (pairs ? (displayWidth + 1) & ~1 : 0) ||
        (!pairs &&
         (planes.uPitch < (displayWidth + 1) / 2 || planes.vPitch < (displayWidth + 1) / 2)))
        return false;
    // Sized before the rows are split, because the workers write through a raw pointer that a
    // later resize could invalidate.
    image.resize(static_cast<size_t>(displayWidth) * static_cast<size_t>(displayHeight) * 4);
    // Separate U and V rows are paired up one chroma row at a time, a few
    // kilobytes that stay in the cache, for the row kernel.
    uint8_t* out = image.data();
    const size_t outStride = static_cast<size_t>(displayWidth) * 4;
    // Each range must start on an even row and end on one or at the picture's end. Otherwise a
    // step would use the wrong chroma row or write a row belonging to the next range.
    SplitRows(displayHeight, 2, kSplitRows, [&](int first, int last) {
        // Local to each call, so ranges running side by side do not share it. It is rounded up to
        // whole pairs and stays empty when the chroma is already interleaved.
        std::vector<uint8_t> uvRow(pairs ? 0 : static_cast<size_t>(displayWidth + 1) & ~size_t{1});
        for (int j = first; j < last; j += 2) {
            const bool pair = j + 1 < displayHeight;
            const uint8_t* y0 = planes.y + static_cast<ptrdiff_t>(j) * planes.yPitch;
            const uint8_t* uv = planes.u + static_cast<ptrdiff_t>(j / 2) * planes.uPitch;
            if (!pairs) {
                const uint8_t* v = planes.v + static_cast<ptrdiff_t>(j / 2) * planes.vPitch;
                InterleaveUV(uv, v, static_cast<int>(uvRow.size() / 2), uvRow.data());
                uv = uvRow.data();
            }
            NV12RowPairToBGRAFast(y0, pair ? y0 + planes.yPitch : nullptr, uv, displayWidth,
                                  out + j * outStride, pair ? out + (j + 1) * outStride : nullptr);
        }
    });
    return true;
}

BgraImage NV12toBGRA(const uint8_t* plane, uint64_t length, int stride, int frameHeight,
                     int displayWidth, int displayHeight) {
    auto image = std::make_shared<std::vector<uint8_t>>();
    if (!NV12toBGRAInto(plane, length, stride, frameHeight, displayWidth, displayHeight, *image))
        return nullptr;
    return image;
}
