// SPDX-License-Identifier: GPL-3.0-or-later
// The metadata lies in memory the desktop shares with us: every offset and
// size is checked against the metadata's own size before it is read.
#include "capture/CastCursor.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Byte places of alpha, red, green and blue in a four-byte pixel.
struct ChannelOrder {
    int a, r, g, b;
};

bool OrderOf(uint32_t format, ChannelOrder& order) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRA:
            order = {3, 2, 1, 0};
            return true;
        case SPA_VIDEO_FORMAT_RGBA:
            order = {3, 0, 1, 2};
            return true;
        case SPA_VIDEO_FORMAT_ARGB:
            order = {0, 1, 2, 3};
            return true;
        case SPA_VIDEO_FORMAT_ABGR:
            order = {0, 3, 2, 1};
            return true;
        default:
            return false;
    }
}

// The bitmap at offset inside a metadata block of size bytes, into cursor
// (the hot spot comes with a new image only); false when it does not fit or
// has a format without alpha.
bool ReadBitmap(const uint8_t* block, size_t size, size_t offset, const spa_point& hotspot,
                CastCursor& cursor) {
    if (offset > size || size - offset < sizeof(spa_meta_bitmap))
        return false;
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, block + offset, sizeof bitmap);
    if (bitmap.format == 0)
        return true;  // no new image: the last one stays
    if (bitmap.offset == 0 || bitmap.size.width == 0 || bitmap.size.height == 0) {
        cursor.visible = false;
        cursor.width = cursor.height = 0;
        cursor.pixels.clear();
        return true;
    }
    ChannelOrder order;
    const size_t width = bitmap.size.width, height = bitmap.size.height;
    if (!OrderOf(bitmap.format, order) || width > kCastCursorMaxSide ||
        height > kCastCursorMaxSide || bitmap.stride < 0 || size_t(bitmap.stride) < width * 4) {
        return false;
    }
    const size_t start = offset + bitmap.offset;
    const size_t bytes = size_t(bitmap.stride) * (height - 1) + width * 4;
    if (bitmap.offset < sizeof(spa_meta_bitmap) || start > size || size - start < bytes)
        return false;
    cursor.pixels.resize(width * height);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = block + start + y * size_t(bitmap.stride);
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 4;
            const uint32_t a = p[order.a];
            // Premultiplied colour never exceeds its alpha.
            const uint32_t r = std::min<uint32_t>(p[order.r], a);
            const uint32_t g = std::min<uint32_t>(p[order.g], a);
            const uint32_t b = std::min<uint32_t>(p[order.b], a);
            cursor.pixels[y * width + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cursor.width = int(width);
    cursor.height = int(height);
    cursor.xHotspot = hotspot.x;
    cursor.yHotspot = hotspot.y;
    cursor.visible = true;
    return true;
}

}  // namespace

bool ApplyCursorMeta(const spa_buffer* buffer, CastCursor& cursor) {
    if (buffer == nullptr)
        return false;
    const spa_meta* meta = nullptr;
    for (uint32_t i = 0; i < buffer->n_metas; ++i) {
        if (buffer->metas[i].type == SPA_META_Cursor)
            meta = &buffer->metas[i];
    }
    if (meta == nullptr || meta->data == nullptr || meta->size < sizeof(spa_meta_cursor))
        return false;
    const auto* block = static_cast<const uint8_t*>(meta->data);
    spa_meta_cursor header;
    std::memcpy(&header, block, sizeof header);
    if (!spa_meta_cursor_is_valid(&header))
        return false;

    CastCursor next = cursor;
    next.known = true;
    next.x = header.position.x;
    next.y = header.position.y;
    if (header.bitmap_offset >= sizeof(spa_meta_cursor)) {
        if (!ReadBitmap(block, meta->size, header.bitmap_offset, header.hotspot, next))
            return false;
    }
    const bool changed = !cursor.known || next.x != cursor.x || next.y != cursor.y ||
                         next.visible != cursor.visible || next.xHotspot != cursor.xHotspot ||
                         next.yHotspot != cursor.yHotspot || next.pixels != cursor.pixels;
    cursor = std::move(next);
    return changed;
}
