// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the presenter's mouse cursor, and a click highlight while the primary
// button is down, into a captured BGRA picture of one monitor.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/MonitorList.h"
#include "core/PixelArea.h"

// The cursor as the platform reports it: premultiplied ARGB pixels (alpha in
// the top byte of each value), row by row, with the hot spot inside it and
// the hot spot's position on the virtual screen.
struct CursorImage {
    bool showing = false;
    int screenX = 0;
    int screenY = 0;
    int xHotspot = 0;
    int yHotspot = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Only this square, from the cursor image's top-left corner, may be changed.
constexpr int kCursorBox = 160;

// image: width x height packed BGRA; monitor: the picture's place on the
// virtual screen. A hidden or fully transparent cursor, or one on another
// monitor, leaves the picture untouched (no highlight either).
void DrawCursor(uint8_t* image, int width, int height, const MonitorRect& monitor, bool buttonDown,
                const CursorImage& cursor);

// The rows and columns DrawCursor may change with these arguments (empty
// when it changes nothing), so a caller can put them back afterwards.
PixelArea CursorArea(int width, int height, const MonitorRect& monitor, bool buttonDown,
                     const CursorImage& cursor);

// A translucent blue disc around (x, y), its radius taken from the height.
void DrawClickHighlight(uint8_t* image, int width, int height, int x, int y);

// Radius of the click highlight for a picture of this height.
int ClickHighlightRadius(int height);
// Its opacity at a distance from the centre: full out to radius - 1, fading
// to nothing at radius + 0.5.
float ClickHighlightOpacity(float distance, int radius);
