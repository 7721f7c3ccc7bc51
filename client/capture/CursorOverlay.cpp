// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CursorOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

bool AnyVisiblePixel(const CursorImage& cursor) {
    return std::any_of(cursor.pixels.begin(), cursor.pixels.end(),
                       [](uint32_t argb) { return (argb >> 24) != 0; });
}

// Premultiplied "over": the cursor's colour plus what shows through it.
inline uint8_t Over(uint32_t source, uint8_t destination, uint32_t inverseAlpha) {
    // Adding 127 rounds the division to nearest: source 128, destination 200 and inverse 127 give
    // 128 + 100 = 228. The clamp matters only when a colour exceeds its alpha.
    uint32_t value = source + (destination * inverseAlpha + 127) / 255;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

}  // namespace

int ClickHighlightRadius(int height) {
    // Integer division: height 1080 gives 15, while anything below 910 gets the minimum of 12.
    return std::max(12, height / 70);
}

float ClickHighlightOpacity(float distance, int radius) {
    const float outer = static_cast<float>(radius) + 0.5f;
    if (distance > outer)
        return 0.0f;
    if (distance <= static_cast<float>(radius) - 1.0f)
        return 0.45f;
    // For radius 15 the edge runs from 14 to 15.5, so distance 15 gives 0.5 / 1.5 * 0.45 = 0.15.
    return std::max((outer - distance) / 1.5f * 0.45f, 0.0f);
}

void DrawClickHighlight(uint8_t* image, int width, int height, int x, int y) {
    if (image == nullptr || width < 1 || height < 1)
        return;
    const int r = ClickHighlightRadius(height);
    // Bounds are inclusive here, with one pixel beyond the radius for the soft edge. A centre
    // outside the picture still draws the part that reaches in.
    const int xs = std::max(x - r - 1, 0), xe = std::min(x + r + 1, width - 1);
    const int ys = std::max(y - r - 1, 0), ye = std::min(y + r + 1, height - 1);
    if (ys > ye)
        return;
    for (int py = ys; py <= ye; ++py) {
        uint8_t* row = image + static_cast<size_t>(py) * width * 4;
        for (int px = xs; px <= xe; ++px) {
            float dx = static_cast<float>(px - x), dy = static_cast<float>(py - y);
            float d = std::sqrt(dx * dx + dy * dy);
            float a = ClickHighlightOpacity(d, r);
            if (a <= 0.0f)
                continue;
            uint8_t* p = row + static_cast<size_t>(px) * 4;
            // Mixes towards blue 255, green 120, red 0 and leaves the alpha byte alone. At 0.45 a
            // white pixel's green becomes 194 and its red 140.
            p[0] = static_cast<uint8_t>(p[0] * (1.0f - a) + 255.0f * a);
            p[1] = static_cast<uint8_t>(p[1] * (1.0f - a) + 120.0f * a);
            p[2] = static_cast<uint8_t>(p[2] * (1.0f - a));
        }
    }
}

PixelArea CursorArea(int width, int height, const MonitorRect& monitor, bool buttonDown,
                     const CursorImage& cursor) {
    PixelArea area;
    // Negative sides count as zero; cast directly to size_t they would become huge.
    const size_t pixelCount = static_cast<size_t>(std::max(cursor.width, 0)) *
                              static_cast<size_t>(std::max(cursor.height, 0));
    if (!cursor.showing || cursor.pixels.size() < pixelCount)
        return area;
    const int sx = cursor.screenX, sy = cursor.screenY;
    if (sx < monitor.left || sx >= monitor.right || sy < monitor.top || sy >= monitor.bottom)
        return area;
    const int cx = sx - monitor.left - cursor.xHotspot;
    const int cy = sy - monitor.top - cursor.yHotspot;
    area.left = cx;
    area.top = cy;
    area.right = cx + std::min(kCursorBox, std::max(cursor.width, 0));
    area.bottom = cy + std::min(kCursorBox, std::max(cursor.height, 0));
    if (buttonDown) {
        // The extra 1 matches the margin in DrawClickHighlight, and the + 1 below makes its
        // inclusive end exclusive: radius 15 at x = 100 covers 84 to 117.
        const int r = ClickHighlightRadius(height) + 1;
        const int x = sx - monitor.left, y = sy - monitor.top;
        area.left = std::min(area.left, x - r);
        area.top = std::min(area.top, y - r);
        area.right = std::max(area.right, x + r + 1);
        area.bottom = std::max(area.bottom, y + r + 1);
    }
    // Clipping can leave left past right, which Empty() reports as nothing to restore.
    area.left = std::max(area.left, 0);
    area.top = std::max(area.top, 0);
    area.right = std::min(area.right, width);
    area.bottom = std::min(area.bottom, height);
    return area;
}

void DrawCursor(uint8_t* image, int width, int height, const MonitorRect& monitor, bool buttonDown,
                const CursorImage& cursor) {
    if (image == nullptr || !cursor.showing)
        return;
    const size_t pixelCount = static_cast<size_t>(std::max(cursor.width, 0)) *
                              static_cast<size_t>(std::max(cursor.height, 0));
    if (cursor.pixels.size() < pixelCount || !AnyVisiblePixel(cursor))
        return;
    const int sx = cursor.screenX, sy = cursor.screenY;
    if (sx < monitor.left || sx >= monitor.right || sy < monitor.top || sy >= monitor.bottom) {
        return;
    }
    if (buttonDown)
        DrawClickHighlight(image, width, height, sx - monitor.left, sy - monitor.top);

    const int cx = sx - monitor.left - cursor.xHotspot;
    const int cy = sy - monitor.top - cursor.yHotspot;
    const int x0 = std::max(cx, 0), x1 = std::min({cx + kCursorBox, cx + cursor.width, width});
    const int y0 = std::max(cy, 0), y1 = std::min({cy + kCursorBox, cy + cursor.height, height});
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int y = y0; y < y1; ++y) {
        // Rows and columns count from the unclipped corner: with cx = -5, picture column 0 reads
        // cursor column 5.
        const uint32_t* source = cursor.pixels.data() + static_cast<size_t>(y - cy) * cursor.width;
        uint8_t* row = image + static_cast<size_t>(y) * width * 4;
        for (int x = x0; x < x1; ++x) {
            uint32_t argb = source[x - cx];
            uint32_t alpha = argb >> 24;
            if (alpha == 0)
                continue;
            uint8_t* p = row + static_cast<size_t>(x) * 4;
            uint32_t inverse = 255 - alpha;
            p[0] = Over(argb & 0xFF, p[0], inverse);
            p[1] = Over((argb >> 8) & 0xFF, p[1], inverse);
            p[2] = Over((argb >> 16) & 0xFF, p[2], inverse);
        }
    }
}
