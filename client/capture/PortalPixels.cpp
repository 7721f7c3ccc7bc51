// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/PortalPixels.h"

#include <algorithm>
#include <cstring>

PixelRegion ClipRegion(const PixelRegion& region, int width, int height) {
    const int left = std::max(region.x, 0);
    const int top = std::max(region.y, 0);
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
