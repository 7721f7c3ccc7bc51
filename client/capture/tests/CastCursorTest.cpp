// SPDX-License-Identifier: GPL-3.0-or-later
// Cursor metadata of a screen cast, read from real spa buffers laid out as
// a desktop writes them: a spa_meta_cursor, then a spa_meta_bitmap, then
// the image.
#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <cstring>
#include <vector>

#include "capture/CastCursor.h"

namespace {

// One buffer with cursor metadata only (no planes), built field by field.
struct CursorBuffer {
    // Holds the cursor struct, then the bitmap header, then the pixels, in one allocation.
    // meta.data points into it, so a change of its size has to be followed by Wire().
    std::vector<uint8_t> block;
    spa_meta meta{};
    spa_buffer buffer{};

    CursorBuffer(uint32_t id, int x, int y) {
        // resize fills the new bytes with zero, so bitmap_offset stays 0 until Bitmap() sets it. A
        // buffer built by the constructor alone is therefore a position without an image.
        block.resize(sizeof(spa_meta_cursor));
        Cursor().id = id;
        Cursor().position = {x, y};
        Wire();
    }
    // Computed afresh on each call because Bitmap() resizes block and may move it; a reference
    // kept from before that call would dangle.
    spa_meta_cursor& Cursor() { return *reinterpret_cast<spa_meta_cursor*>(block.data()); }
    // An image of w x h pixels, each four bytes given by pixel, at the usual place.
    void Bitmap(uint32_t format, int w, int h, int hotX, int hotY, const uint8_t pixel[4],
                int stride = 0) {
        // A stride of 0 or less means packed rows: a width of 4 gives 16 bytes.
        stride = stride > 0 ? stride : w * 4;
        const size_t at = sizeof(spa_meta_cursor);
        block.resize(at + sizeof(spa_meta_bitmap) + size_t(stride) * h);
        // The two offsets have different bases: bitmap_offset counts from the start of the cursor
        // struct, while bitmap.offset below counts from the start of the bitmap header.
        Cursor().bitmap_offset = at;
        Cursor().hotspot = {hotX, hotY};
        spa_meta_bitmap& bitmap = *reinterpret_cast<spa_meta_bitmap*>(block.data() + at);
        bitmap.format = format;
        bitmap.size = {uint32_t(w), uint32_t(h)};
        bitmap.stride = stride;
        bitmap.offset = sizeof(spa_meta_bitmap);
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                std::memcpy(&block[at + sizeof(spa_meta_bitmap) + size_t(row) * stride + col * 4],
                            pixel, 4);
        Wire();
    }
    // Usable only after Bitmap(), as before it the block ends where this header would begin. Tests
    // use it to change one field of an otherwise complete layout.
    spa_meta_bitmap& BitmapHeader() {
        return *reinterpret_cast<spa_meta_bitmap*>(block.data() + sizeof(spa_meta_cursor));
    }
    // Sets size and data again from the block as it is now. The buffer points at this object's own
    // meta, so a copied CursorBuffer would still refer to the one it was copied from; the tests
    // pass it by reference.
    void Wire() {
        meta.type = SPA_META_Cursor;
        meta.size = uint32_t(block.size());
        meta.data = block.data();
        buffer.n_metas = 1;
        buffer.metas = &meta;
    }
};

const uint8_t kOpaque[4] = {200, 100, 50, 255};  // R, G, B, A in RGBA order

TEST(CastCursor, ImagePositionAndHotSpot) {
    struct Case {
        uint32_t format;
        uint8_t bytes[4];
        uint32_t argb;
    };
    // The first four rows hold one colour in four byte orders and must all give the same
    // 0xAARRGGBB value. In the last row alpha is 128, so red 200 is cut to 128 (0x80), while 40
    // (0x28) and 50 (0x32) stay.
    const Case cases[] = {
        {SPA_VIDEO_FORMAT_RGBA, {200, 100, 50, 255}, 0xFFC86432},
        {SPA_VIDEO_FORMAT_BGRA, {50, 100, 200, 255}, 0xFFC86432},
        {SPA_VIDEO_FORMAT_ARGB, {255, 200, 100, 50}, 0xFFC86432},
        {SPA_VIDEO_FORMAT_ABGR, {255, 50, 100, 200}, 0xFFC86432},
        // Premultiplied: a colour above its alpha is cut to it.
        {SPA_VIDEO_FORMAT_RGBA, {200, 40, 50, 128}, 0x80802832},
    };
    for (const Case& c : cases) {
        CursorBuffer b(1, 40, 30);
        // Rows of three pixels need 12 bytes but are 16 apart, and the four spare bytes are zero.
        // A reader that ignored the stride would take those zeros as the fourth pixel and fail the
        // colour check.
        b.Bitmap(c.format, 3, 2, 1, 2, c.bytes, 16);
        CastCursor cursor;
        ASSERT_TRUE(ApplyCursorMeta(&b.buffer, cursor)) << c.format;
        EXPECT_TRUE(cursor.known && cursor.visible);
        EXPECT_EQ(cursor.x, 40);
        EXPECT_EQ(cursor.y, 30);
        EXPECT_EQ(cursor.xHotspot, 1);
        EXPECT_EQ(cursor.yHotspot, 2);
        ASSERT_EQ(cursor.width, 3);
        ASSERT_EQ(cursor.height, 2);
        // 3 x 2 pixels and no more: the padding of the source rows is not carried over.
        ASSERT_EQ(cursor.pixels.size(), 6u);
        for (uint32_t p : cursor.pixels)
            EXPECT_EQ(p, c.argb) << std::hex << c.format;
    }
}

TEST(CastCursor, MovesKeepTheImageAndOnlyChangesCount) {
    // One cursor lives through the whole test, so each step depends on the state the steps before
    // it left. The return value says whether that state changed.
    CastCursor cursor;
    CursorBuffer first(1, 10, 10);
    first.Bitmap(SPA_VIDEO_FORMAT_RGBA, 4, 4, 2, 2, kOpaque);
    ASSERT_TRUE(ApplyCursorMeta(&first.buffer, cursor));

    CursorBuffer moved(1, 11, 10);    // a position, no new image
    moved.Cursor().hotspot = {9, 9};  // meaningless without an image
    EXPECT_TRUE(ApplyCursorMeta(&moved.buffer, cursor));
    EXPECT_EQ(cursor.x, 11);
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.width, 4);
    EXPECT_EQ(cursor.xHotspot, 2);
    EXPECT_FALSE(ApplyCursorMeta(&moved.buffer, cursor)) << "the same place again";

    CursorBuffer noNews(0, 500, 500);  // id 0: nothing new
    EXPECT_FALSE(ApplyCursorMeta(&noNews.buffer, cursor));
    EXPECT_EQ(cursor.x, 11);

    CursorBuffer sameImage(1, 11, 10);  // a bitmap header with format 0: no new image
    sameImage.Bitmap(SPA_VIDEO_FORMAT_RGBA, 1, 1, 0, 0, kOpaque);
    // The bitmap is 1 x 1 with its hot spot at 0, 0, so a reader that took it anyway would change
    // the width from 4 to 1. The position equals the current one, hence no change is reported.
    sameImage.BitmapHeader().format = 0;
    EXPECT_FALSE(ApplyCursorMeta(&sameImage.buffer, cursor));
    EXPECT_EQ(cursor.width, 4);

    CursorBuffer hidden(1, 11, 10);
    hidden.Bitmap(SPA_VIDEO_FORMAT_RGBA, 4, 4, 2, 2, kOpaque);
    hidden.BitmapHeader().offset = 0;  // no image data: invisible
    // The position is the same as before; it is the loss of the image that counts as the change.
    EXPECT_TRUE(ApplyCursorMeta(&hidden.buffer, cursor));
    EXPECT_FALSE(cursor.visible);
    EXPECT_TRUE(cursor.pixels.empty());
}

TEST(CastCursor, MalformedMetadataChangesNothing) {
    CastCursor good;
    CursorBuffer first(1, 5, 6);
    first.Bitmap(SPA_VIDEO_FORMAT_RGBA, 2, 2, 0, 0, kOpaque);
    ASSERT_TRUE(ApplyCursorMeta(&first.buffer, good));

    using Spoil = void (*)(CursorBuffer&);
    // Each entry breaks one thing in a valid 4 x 4 image with a stride of 16 and 64 bytes of
    // pixels. A height of 64 would need 1024 bytes. A width of 1 << 30 takes 4 * 2^30 = 2^32 bytes
    // a row, which is 0 in 32 bits, so a size check in 32-bit arithmetic would miss it.
    const Spoil spoils[] = {
        [](CursorBuffer& b) { b.Cursor().bitmap_offset = uint32_t(b.block.size()); },
        [](CursorBuffer& b) { b.Cursor().bitmap_offset = 0xFFFFFFF0u; },
        [](CursorBuffer& b) { b.BitmapHeader().offset = 0xFFFFFFF0u; },
        [](CursorBuffer& b) { b.BitmapHeader().offset = 4; },        // inside its own header
        [](CursorBuffer& b) { b.BitmapHeader().size.height = 64; },  // past the block
        [](CursorBuffer& b) { b.BitmapHeader().size.width = 1u << 30; },
        [](CursorBuffer& b) { b.BitmapHeader().stride = 4; },  // shorter than a row
        [](CursorBuffer& b) { b.BitmapHeader().stride = -16; },
        [](CursorBuffer& b) { b.BitmapHeader().format = SPA_VIDEO_FORMAT_BGRx; },  // no alpha
        [](CursorBuffer& b) { b.meta.size = sizeof(spa_meta_cursor) - 1; },
        [](CursorBuffer& b) { b.meta.type = SPA_META_Header; },
    };
    for (size_t i = 0; i < std::size(spoils); ++i) {
        // Position and size differ from those in good, so metadata applied in part would show as x
        // 90 or width 4.
        CursorBuffer b(1, 90, 91);
        b.Bitmap(SPA_VIDEO_FORMAT_RGBA, 4, 4, 1, 1, kOpaque);
        spoils[i](b);
        // A fresh copy for each case, so that a failing case cannot spoil the ones after it.
        CastCursor cursor = good;
        EXPECT_FALSE(ApplyCursorMeta(&b.buffer, cursor)) << "case " << i;
        EXPECT_EQ(cursor.x, 5) << "case " << i;
        EXPECT_EQ(cursor.width, 2) << "case " << i;
    }
    // A buffer without any metadata and a null buffer both count as no change.
    spa_buffer none{};
    EXPECT_FALSE(ApplyCursorMeta(&none, good));
    EXPECT_FALSE(ApplyCursorMeta(nullptr, good));
}

}  // namespace
