// SPDX-License-Identifier: GPL-3.0-or-later
// The pointer as a screen cast describes it in each buffer's cursor
// metadata, where the desktop sends the cursor apart from the picture: its
// hot spot's place on the picture and, when it changes, its image.
#pragma once

#include <cstdint>
#include <vector>

struct spa_buffer;

struct CastCursor {
    bool known = false;    // some buffer has described the pointer
    bool visible = false;  // it has an image (not hidden)
    int x = 0;             // the hot spot, in picture pixels
    int y = 0;
    int xHotspot = 0;
    int yHotspot = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // premultiplied ARGB, width * height
};

// The largest cursor image a stream is asked to carry.
constexpr int kCastCursorMaxSide = 512;

// Takes what the buffer's cursor metadata says that is new; true when the
// position, the image or its visibility changed. A buffer without that
// metadata, or with malformed metadata, changes nothing.
bool ApplyCursorMeta(const spa_buffer* buffer, CastCursor& cursor);
