// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/PortalPixels.h"

#include <algorithm>
#include <cstring>

PixelRegion ClipRegion(const PixelRegion& region, int width, int height) {
    const int left = std::max(region.x, 0);
    const int top = std::max(region.y, 0);
    // The far edge comes from the unclipped x: x -10 with width 30 ends at 20, which leaves 20
    // columns from 0. A negative width counts as 0 and gives an empty region.
    const int right = std::min(region.x + std::max(region.width, 0), width);
    const int bottom = std::min(region.y + std::max(region.height, 0), height);
    if (right <= left || bottom <= top)
        return PixelRegion{};
    return PixelRegion{left, top, right - left, bottom - top};
}

void CopyCastRegion(const uint8_t* source, int sourceStride, CastPixelFormat format,
                    const PixelRegion& region, uint8_t* target, int width) {
    const bool swapRedBlue = format == CastPixelFormat::RGBx || format == CastPixelFormat::RGBA;
    const size_t rowBytes = static_cast<size_t>(region.width) * 4;
    for (int y = region.y; y < region.y + region.height; ++y) {
        // Source rows advance by the stride, which may include padding, target rows by exactly
        // width * 4.
        const uint8_t* from = source + static_cast<size_t>(y) * sourceStride + size_t(region.x) * 4;
        uint8_t* to = target + (static_cast<size_t>(y) * width + region.x) * 4;
        if (!swapRedBlue) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        for (int x = 0; x < region.width; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    }
}

namespace {

bool RowDiffers(const uint8_t* a, const uint8_t* b, int pixels) {
    // Equal rows, by far the most in a picture handed over again, cost one
    // memcmp; a row that differs is looked at again without the fourth
    // bytes, in blocks the compiler can do several pixels at a time.
    if (std::memcmp(a, b, static_cast<size_t>(pixels) * 4) == 0)
        return false;
    constexpr int kBlock = 16;
    int x = 0;
    for (; x + kBlock <= pixels; x += kBlock) {
        uint64_t differs = 0;
        for (int i = 0; i < kBlock; i += 2) {
            uint64_t p, q;
            std::memcpy(&p, a + (x + i) * 4, 8);
            std::memcpy(&q, b + (x + i) * 4, 8);
            differs |= p ^ q;
        }
        if ((differs & 0x00FFFFFF00FFFFFFull) != 0)
            return true;
    }
    for (; x < pixels; ++x) {
        const uint8_t* p = a + x * 4;
        const uint8_t* q = b + x * 4;
        if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2])
            return true;
    }
    return false;
}

}  // namespace

bool CastRegionsDiffer(const uint8_t* a, int strideA, const uint8_t* b, int strideB,
                       const std::vector<PixelRegion>& regions) {
    for (const PixelRegion& r : regions) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            const size_t left = static_cast<size_t>(r.x) * 4;
            if (RowDiffers(a + static_cast<size_t>(y) * strideA + left,
                           b + static_cast<size_t>(y) * strideB + left, r.width)) {
                return true;
            }
        }
    }
    return false;
}
