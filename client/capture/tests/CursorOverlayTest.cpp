// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CursorOverlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Checks how a click highlight and a cursor are drawn into a picture of four bytes a pixel.
// Picture fills the first three bytes of each pixel with one value and the fourth with 0x5A, so a
// test can see whether a draw touched it. SquareCursor makes the cursor, whose hot spot or pixels
// a test may then change. Cursor positions are desktop coordinates and become picture positions
// through the monitor's rectangle. Tests read back pixels just inside and just outside the
// expected shape, and the last one compares CursorArea with the pixels DrawCursor changed.
struct Picture {
    int width, height;
    std::vector<uint8_t> bytes;
    Picture(int w, int h, uint8_t value) : width(w), height(h), bytes(size_t(w) * h * 4, value) {
        for (size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = 0x5A;  // fourth byte: untouched
    }
    // Points at the four bytes of a pixel in the order blue, green, red, fourth. Both coordinates
    // must lie inside the picture, as they are not checked here.
    uint8_t* at(int x, int y) { return &bytes[(size_t(y) * width + x) * 4]; }
};

// An opaque square cursor of one premultiplied colour, hot spot in its middle.
CursorImage SquareCursor(int size, int screenX, int screenY, uint32_t argb = 0xFFFF0000) {
    // Pixels are 0xAARRGGBB, so the default colour is opaque red and shows up in byte 2 of a
    // picture pixel.
    CursorImage cursor;
    cursor.showing = true;
    cursor.screenX = screenX;
    cursor.screenY = screenY;
    cursor.width = cursor.height = size;
    // The square starts half its size left of and above the screen position: size 16 at x 2000
    // covers 1992 to 2007. Tests that need another origin set the hot spot afterwards.
    cursor.xHotspot = cursor.yHotspot = size / 2;
    cursor.pixels.assign(size_t(size) * size, argb);
    return cursor;
}

TEST(ClickHighlight, RadiusFollowsHeight) {
    // The table fits height / 70 in whole numbers, but at least 12: 1080 gives 15, 768 would give
    // 10 and is raised to 12, and 910 is the first height to give 13.
    const int cases[][2] = {{1080, 15}, {768, 12}, {1440, 20}, {2160, 30},
                            {100, 12},  {839, 12}, {840, 12},  {910, 13}};
    for (auto& c : cases)
        EXPECT_EQ(ClickHighlightRadius(c[0]), c[1]) << "height " << c[0];
}

TEST(ClickHighlight, OpacityOverDistance) {
    // With radius 15 the opacity is flat up to 14, one pixel inside the radius, then falls evenly
    // to zero at 15.5. Halfway steps follow from that: 14.5 is a third of the way down, so 0.30.
    const float cases[][2] = {{0.0f, 0.45f},  {14.0f, 0.45f}, {14.5f, 0.30f},
                              {15.0f, 0.15f}, {15.5f, 0.0f},  {16.0f, 0.0f}};
    for (auto& c : cases)
        EXPECT_NEAR(ClickHighlightOpacity(c[0], 15), c[1], 1e-6) << c[0];
}

TEST(ClickHighlight, BlendsBlackAndWhite) {
    for (uint8_t background : {uint8_t{0}, uint8_t{255}}) {
        // A height of 1080 gives radius 15, which is why the offsets below are 14, 15 and 16.
        Picture picture(200, 1080, background);
        DrawClickHighlight(picture.bytes.data(), picture.width, picture.height, 100, 500);
        struct Expect {
            int dx;
            uint8_t b, g, r;
        };
        // Black and white at full opacity, then the rim at 15 (0.15) and 16.
        const Expect black[] = {{0, 114, 54, 0}, {14, 114, 54, 0}, {15, 38, 18, 0}, {16, 0, 0, 0}};
        // The values fit a highlight of blue 255, green 120, red 0, cut to whole numbers. Over
        // white at 0.45, green is 255 * 0.55 + 120 * 0.45 = 194.25, so 194, and red is 140.25, so
        // 140.
        const Expect white[] = {
            {0, 255, 194, 140}, {14, 255, 194, 140}, {15, 255, 234, 216}, {16, 255, 255, 255}};
        // Both arrays must keep the same length. With different lengths the conditional would
        // yield a pointer instead of an array, and the loop would not compile.
        for (const Expect& e : background == 0 ? black : white) {
            SCOPED_TRACE("background " + std::to_string(background) + " dx " +
                         std::to_string(e.dx));
            const uint8_t* p = picture.at(100 + e.dx, 500);
            EXPECT_EQ(p[0], e.b);
            EXPECT_EQ(p[1], e.g);
            EXPECT_EQ(p[2], e.r);
            EXPECT_EQ(p[3], 0x5A);
        }
        // Nothing outside the bounding square changes.
        EXPECT_EQ(picture.at(100, 500 - 17)[0], background);
        EXPECT_EQ(picture.at(100 - 17, 500)[1], background);
    }
}

TEST(ClickHighlight, ClipsAtEveryEdge) {
    const int w = 64, h = 40;  // radius 12
    // Four centres in the corners, then four that lie outside by 5 or 6 pixels. That is less than
    // the radius, so part of their disc still falls on the picture and has to be clipped.
    const int points[][2] = {{0, 0},   {w - 1, 0},  {0, h - 1}, {w - 1, h - 1},
                             {-5, 20}, {w + 5, 20}, {30, -5},   {30, h + 5}};
    for (auto& point : points) {
        SCOPED_TRACE(std::to_string(point[0]) + "," + std::to_string(point[1]));
        // Guard bytes on both sides catch any write outside the picture.
        std::vector<uint8_t> memory(size_t(w) * h * 4 + 64, 0);
        // Leaves 32 guard bytes, eight pixels' worth, before the picture and as many after it.
        uint8_t* image = memory.data() + 32;
        DrawClickHighlight(image, w, h, point[0], point[1]);
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(memory[i], 0);
            ASSERT_EQ(memory[memory.size() - 1 - i], 0);
        }
        int cx = std::clamp(point[0], 0, w - 1), cy = std::clamp(point[1], 0, h - 1);
        bool inside = point[0] >= 0 && point[0] < w && point[1] >= 0 && point[1] < h;
        // Only a centre inside the picture has a pixel to look at. For the others this loop checks
        // just the guard bytes.
        if (inside) {
            EXPECT_EQ(image[(size_t(cy) * w + cx) * 4], 114);
        }
    }
    // The last column and row are reachable.
    std::vector<uint8_t> image(size_t(w) * h * 4, 0);
    DrawClickHighlight(image.data(), w, h, w - 1, h - 1);
    EXPECT_EQ(image[(size_t(h - 1) * w + (w - 1)) * 4], 114);
    // A centre far off the picture changes nothing.
    std::vector<uint8_t> untouched(size_t(w) * h * 4, 0);
    DrawClickHighlight(untouched.data(), w, h, 500, 500);
    EXPECT_EQ(untouched, std::vector<uint8_t>(size_t(w) * h * 4, 0));
}

TEST(DrawCursor, HiddenTransparentOrElsewhereLeavesPictureAlone) {
    // The edges are left, top, right, bottom, with right and bottom just past the last pixel: 3840
    // - 1920 is the picture's width.
    const MonitorRect monitor{1920, 0, 3840, 1080};
    CursorImage hidden = SquareCursor(16, 2000, 100);
    hidden.showing = false;
    CursorImage clear = SquareCursor(16, 2000, 100, 0x00000000);
    // The square covers x 1911 to 1926 and so overlaps this monitor, yet nothing may be drawn: the
    // hot spot decides which monitor the cursor is on. The same holds below, where y 1080 is one
    // row past the last.
    CursorImage left = SquareCursor(16, 1919, 100);  // on the monitor to the left
    CursorImage below = SquareCursor(16, 2000, 1080);
    for (const CursorImage* cursor : {&hidden, &clear, &left, &below}) {
        Picture picture(1920, 1080, 30);
        const std::vector<uint8_t> before = picture.bytes;
        // The button is down, so these four cases also require that no highlight is drawn, even
        // for the fully transparent cursor.
        DrawCursor(picture.bytes.data(), 1920, 1080, monitor, true, *cursor);
        EXPECT_EQ(picture.bytes, before);
    }
}

TEST(DrawCursor, PlacesTheHotSpotAndBlends) {
    const MonitorRect monitor{-1280, 0, 0, 1024};  // left of the primary one
    Picture picture(1280, 1024, 0);
    // Screen x -1000 is 1000 - 1280 from the left edge, which puts the hot spot at picture x 280.
    CursorImage cursor = SquareCursor(4, -1000, 300);
    cursor.xHotspot = 1;
    cursor.yHotspot = 2;
    // The colour is already multiplied by alpha, so over black the red byte comes out as 0x40
    // itself and not as half of it.
    cursor.pixels[0] = 0x80400000;  // half-transparent red, premultiplied
    DrawCursor(picture.bytes.data(), 1280, 1024, monitor, false, cursor);
    // Top-left of the cursor: 280 - 1, 300 - 2.
    EXPECT_EQ(picture.at(279, 298)[2], 0x40);
    EXPECT_EQ(picture.at(280, 298)[2], 0xFF);
    // The cursor covers x 279 to 282 and y 298 to 301. This is its last pixel; the three checks
    // after it lie one step right, below and left of the square.
    EXPECT_EQ(picture.at(282, 301)[2], 0xFF);
    EXPECT_EQ(picture.at(283, 301)[2], 0);
    EXPECT_EQ(picture.at(279, 302)[2], 0);
    EXPECT_EQ(picture.at(278, 298)[2], 0);
    EXPECT_EQ(picture.at(280, 298)[3], 0x5A);

    // Over white, half-transparent black shows half the white.
    Picture white(64, 64, 255);
    // With size 2 the hot spot is at 1, 1, so the square starts at 9, 9. Alpha 128 leaves 255 -
    // 128 = 127 of the white.
    CursorImage shade = SquareCursor(2, 10, 10, 0x80000000);
    DrawCursor(white.bytes.data(), 64, 64, MonitorRect{0, 0, 64, 64}, false, shade);
    EXPECT_EQ(white.at(9, 9)[0], 127);
}

TEST(DrawCursor, CutAtThePictureAndTheBox) {
    // Hot spot at the top-left corner: cursor origin negative, only its
    // lower-right part lands.
    Picture corner(100, 100, 0);
    // With the hot spot below, the origin is at -5, -7, so the 20 pixels end at x 14 and y 12.
    CursorImage cursor = SquareCursor(20, 0, 0);
    cursor.xHotspot = 5;
    cursor.yHotspot = 7;
    DrawCursor(corner.bytes.data(), 100, 100, MonitorRect{0, 0, 100, 100}, false, cursor);
    EXPECT_EQ(corner.at(0, 0)[2], 0xFF);
    EXPECT_EQ(corner.at(14, 12)[2], 0xFF);
    EXPECT_EQ(corner.at(15, 0)[2], 0);
    EXPECT_EQ(corner.at(0, 13)[2], 0);

    // Near the bottom-right edge the cursor is cut at the border; guard
    // bytes after the picture stay as they were.
    std::vector<uint8_t> memory(100 * 100 * 4 + 16, 0);
    // With its hot spot at 0, 0 this cursor starts on the last pixel of the picture, and only one
    // of its 32 x 32 pixels may be written.
    CursorImage edge = SquareCursor(32, 99, 99);
    edge.xHotspot = edge.yHotspot = 0;
    DrawCursor(memory.data(), 100, 100, MonitorRect{0, 0, 100, 100}, false, edge);
    EXPECT_EQ(memory[(99 * 100 + 99) * 4 + 2], 0xFF);
    for (size_t i = 100 * 100 * 4; i < memory.size(); ++i)
        ASSERT_EQ(memory[i], 0);

    // A huge cursor is cut at 160 x 160 from its top-left corner.
    Picture big(400, 400, 0);
    CursorImage huge = SquareCursor(200, 10, 10);
    huge.xHotspot = huge.yHotspot = 0;
    DrawCursor(big.bytes.data(), 400, 400, MonitorRect{0, 0, 400, 400}, false, huge);
    // 160 pixels from 10 end at 169, so 170 is already outside the box in either direction.
    EXPECT_EQ(big.at(169, 169)[2], 0xFF);
    EXPECT_EQ(big.at(170, 100)[2], 0);
    EXPECT_EQ(big.at(100, 170)[2], 0);
}

TEST(DrawCursor, ButtonDownDrawsTheHighlightUnderTheCursor) {
    Picture picture(400, 1080, 0);
    // Covers x 200 to 203. The pixel at x 190 is ten to the left of the hot spot: inside the disc
    // of radius 15, but clear of the cursor.
    CursorImage cursor = SquareCursor(4, 200, 500);
    cursor.xHotspot = cursor.yHotspot = 0;
    DrawCursor(picture.bytes.data(), 400, 1080, MonitorRect{0, 0, 400, 1080}, true, cursor);
    // The disc has no red, so a full red byte here shows that the cursor was drawn after it.
    EXPECT_EQ(picture.at(200, 500)[2], 0xFF);  // cursor on top
    EXPECT_EQ(picture.at(190, 500)[0], 114);   // disc around it
    EXPECT_EQ(picture.at(190, 500)[1], 54);
    Picture up(400, 1080, 0);
    DrawCursor(up.bytes.data(), 400, 1080, MonitorRect{0, 0, 400, 1080}, false, cursor);
    EXPECT_EQ(up.at(190, 500)[0], 0);
}

// A caller puts back what DrawCursor changed by saving CursorArea first:
// the area must hold every changed pixel, at the edges and with the disc.
TEST(CursorArea, HoldsEveryPixelDrawCursorChanges) {
    struct Case {
        const char* what;
        int size, x, y, hotX, hotY;
        bool button;
        MonitorRect monitor;
    };
    // The labels are used in the check at the end as well as in messages: "other monitor" is the
    // one case where nothing is drawn. Its hot spot at x 50 is not within 900 to 1200.
    const Case cases[] = {
        {"middle", 16, 150, 120, 8, 8, false, {0, 0, 300, 240}},
        {"middle, button down", 16, 150, 120, 8, 8, true, {0, 0, 300, 240}},
        {"top-left, origin outside", 20, 0, 0, 5, 7, true, {0, 0, 300, 240}},
        {"bottom-right edge", 32, 299, 239, 0, 0, true, {0, 0, 300, 240}},
        {"cut at the box", 200, 10, 10, 0, 0, false, {0, 0, 300, 240}},
        {"second monitor", 16, 1000, 100, 2, 2, true, {900, 0, 1200, 240}},
        {"other monitor", 16, 50, 50, 0, 0, true, {900, 0, 1200, 240}},
    };
    for (const Case& c : cases) {
        // A value between the extremes lets both a raised and a lowered byte show as a change.
        Picture picture(300, 240, 0x40);
        const Picture before = picture;
        CursorImage cursor = SquareCursor(c.size, c.x, c.y);
        cursor.xHotspot = c.hotX;
        cursor.yHotspot = c.hotY;
        // The area is taken before drawing, in the order a caller would use it, and from the same
        // arguments, button included, since the disc reaches further than a small cursor.
        PixelArea area = CursorArea(300, 240, c.monitor, c.button, cursor);
        DrawCursor(picture.bytes.data(), 300, 240, c.monitor, c.button, cursor);
        EXPECT_GE(area.left, 0) << c.what;
        EXPECT_GE(area.top, 0) << c.what;
        EXPECT_LE(area.right, 300) << c.what;
        EXPECT_LE(area.bottom, 240) << c.what;
        int changed = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 300; ++x) {
                const size_t at = (size_t(y) * 300 + x) * 4;
                // Compares all four bytes, so a change to the fourth one would count too.
                if (std::equal(&picture.bytes[at], &picture.bytes[at] + 4, &before.bytes[at]))
                    continue;
                ++changed;
                // right and bottom are exclusive, so an area that ends at 300 still holds column
                // 299.
                EXPECT_TRUE(x >= area.left && x < area.right && y >= area.top && y < area.bottom)
                    << c.what << ": pixel " << x << "," << y << " outside the area";
            }
        }
        // Keeps the test from passing for nothing: in each case but "other monitor" at least one
        // pixel must have changed.
        EXPECT_EQ(changed == 0, std::string(c.what) == "other monitor") << c.what;
    }
    // Hidden: nothing to put back.
    CursorImage hidden = SquareCursor(16, 10, 10);
    hidden.showing = false;
    // The button is down here too, so a hidden cursor suppresses the disc along with itself.
    EXPECT_TRUE(CursorArea(300, 240, {0, 0, 300, 240}, true, hidden).Empty());
}

}  // namespace
