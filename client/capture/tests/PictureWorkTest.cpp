// SPDX-License-Identifier: GPL-3.0-or-later
// Redoing only what changed: the change lists as sources hand them (empty,
// over the edge, huge, many), and the NV12 picture made from the changed
// parts, byte for byte the one the whole picture converts to, unscaled and
// scaled, with changes at every edge and corner, several at once, the
// cursor drawn in and moving.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "PictureWorkCases.h"
#include "capture/ChangedAreas.h"
#include "capture/PictureWork.h"

namespace {

PixelArea Area(int left, int top, int right, int bottom) {
    return PixelArea{left, top, right, bottom};
}

bool Same(const PixelArea& a, const PixelArea& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(ChangedAreas, EmptyOutsideAndHugeAreasAreCutToThePicture) {
    struct Case {
        const char* name;
        PixelArea in;
        bool kept;
        PixelArea out;
    } cases[] = {
        {"empty", Area(10, 10, 10, 20), false, {}},
        {"reversed", Area(30, 30, 20, 20), false, {}},
        {"left of it", Area(-50, 0, 0, 10), false, {}},
        {"below it", Area(0, 100, 10, 200), false, {}},
        {"over the right and bottom edges", Area(150, 90, 300, 400), true, Area(150, 90, 160, 100)},
        {"over the top left corner", Area(-5, -7, 3, 2), true, Area(0, 0, 3, 2)},
        {"huge", Area(INT_MIN, INT_MIN, INT_MAX, INT_MAX), true, Area(0, 0, 160, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedAreas changes = NoChange();
        AddChangedArea(changes, c.in, 160, 100);
        EXPECT_FALSE(changes.whole);
        ASSERT_EQ(changes.areas.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_TRUE(Same(changes.areas[0], c.out));
        }
    }
}

TEST(ChangedAreas, ManyAreasBecomeTheirBoundingBoxAndWholeStaysWhole) {
    ChangedAreas changes = NoChange();
    for (int i = 0; i < 1000; ++i)
        AddChangedArea(changes, Area(i, 2 * i, i + 1, 2 * i + 1), 4000, 4000);
    ASSERT_LE(changes.areas.size(), 32u);
    ChangedAreas more = NoChange();
    AddChangedArea(more, Area(3, 3, 4, 4), 4000, 4000);
    AddChanges(changes, more, 4000, 4000);
    // Every reported pixel is still inside some area.
    for (int i = 0; i < 1000; ++i) {
        bool inside = false;
        for (const PixelArea& a : changes.areas)
            inside = inside || (a.left <= i && i < a.right && a.top <= 2 * i && 2 * i < a.bottom);
        EXPECT_TRUE(inside) << i;
    }
    AddChanges(changes, ChangedAreas{}, 4000, 4000);
    EXPECT_TRUE(changes.whole);
    AddChangedArea(changes, Area(1, 1, 2, 2), 4000, 4000);
    EXPECT_TRUE(changes.whole);
    EXPECT_TRUE(changes.areas.empty());
}

TEST(ChangedAreas, OutputAreasAreEvenInsideAndJoined) {
    const EncodeSize unscaled{100, 60, false};
    ChangedAreas changes = NoChange();
    AddChangedArea(changes, Area(99, 59, 100, 60), 101, 61);   // the last pixel
    AddChangedArea(changes, Area(100, 60, 101, 61), 101, 61);  // outside the encoded part
    AddChangedArea(changes, Area(3, 3, 6, 6), 101, 61);
    AddChangedArea(changes, Area(5, 5, 9, 8), 101, 61);
    std::vector<PixelArea> out = OutputAreas(changes, 101, 61, unscaled);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(Same(out[0], Area(98, 58, 100, 60)));
    EXPECT_TRUE(Same(out[1], Area(2, 2, 10, 8)));
    EXPECT_TRUE(OutputAreas(NoChange(), 101, 61, unscaled).empty());
    out = OutputAreas(ChangedAreas{}, 101, 61, unscaled);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(Same(out[0], Area(0, 0, 100, 60)));
}

// The screen in plain memory: each step paints its areas anew.
struct MemoryScreen {
    int width, height;
    std::vector<uint8_t> pixels;
    uint32_t seed = 1;

    MemoryScreen(int w, int h) : width(w), height(h), pixels(Patch(w, h, 99)) {}
    ChangedAreas Paint(const WorkStep& step) {
        ChangedAreas changes = NoChange();
        for (const PixelArea& area : step.areas) {
            const int w = area.right - area.left;
            const std::vector<uint8_t> patch = Patch(w, area.bottom - area.top, ++seed);
            for (int y = area.top; y < area.bottom; ++y) {
                std::copy_n(patch.begin() + static_cast<ptrdiff_t>(y - area.top) * w * 4, w * 4,
                            pixels.begin() + (static_cast<ptrdiff_t>(y) * width + area.left) * 4);
            }
            AddChangedArea(changes, area, width, height);
        }
        return changes;
    }
};

bool Inside(const std::vector<PixelArea>& areas, int x, int y) {
    return std::any_of(areas.begin(), areas.end(), [&](const PixelArea& a) {
        return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
    });
}

// The first luma or chroma byte (its pixel) that differs between two NV12
// pictures outside the areas, or "".
std::string ChangedOutside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                           int width, int height, const std::vector<PixelArea>& areas) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t luma = static_cast<size_t>(y) * width + x;
            const size_t chroma =
                static_cast<size_t>(width) * height + static_cast<size_t>(y / 2) * width + (x & ~1);
            if (!Inside(areas, x, y) &&
                (before[luma] != after[luma] || before[chroma] != after[chroma] ||
                 before[chroma + 1] != after[chroma + 1]))
                return std::to_string(x) + "," + std::to_string(y);
        }
    }
    return "";
}

// Each size: a sequence of pictures, each redone from its changes, held to
// the whole conversion of the same picture; outside the areas the encoder is
// told of, it is the last picture.
TEST(PictureWork, ChangedPartsGiveTheWholePicturesBytes) {
    for (const WorkSize& size : WorkSizes()) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        MemoryScreen screen(size.width, size.height);
        PictureWork work;
        ScalerContext scaler;
        std::string difference;
        ASSERT_TRUE(ConvertAndCompare(work, scaler, screen.pixels, size.width, size.height, {},
                                      ChangedAreas{}, difference));
        EXPECT_TRUE(work.nv12Changes.whole);
        for (const WorkStep& step : WorkSteps(size.width, size.height)) {
            SCOPED_TRACE(step.name);
            const ChangedAreas changes = screen.Paint(step);
            const std::vector<uint8_t> before = work.nv12;
            ASSERT_TRUE(ConvertAndCompare(work, scaler, screen.pixels, size.width, size.height,
                                          step, changes, difference));
            EXPECT_EQ(difference, "");
            const EncodeSize encode = ComputeEncodeSize(size.width, size.height);
            ASSERT_FALSE(work.nv12Changes.whole);
            EXPECT_EQ(ChangedOutside(before, work.nv12, encode.width, encode.height,
                                     work.nv12Changes.areas),
                      "");
            EXPECT_EQ(work.redone == static_cast<long long>(encode.width) * encode.height,
                      step.redoneWhole);
        }
    }
}

// A change list that misses a changed place shows in the comparison, so
// the test above can fail.
TEST(PictureWork, AChangeLeftOutShows) {
    MemoryScreen screen(2560, 1440);
    PictureWork work;
    ScalerContext scaler;
    std::string difference;
    ASSERT_TRUE(
        ConvertAndCompare(work, scaler, screen.pixels, 2560, 1440, {}, ChangedAreas{}, difference));
    WorkStep step{"top left", {Area(0, 0, 64, 64)}};
    screen.Paint(step);
    ASSERT_TRUE(
        ConvertAndCompare(work, scaler, screen.pixels, 2560, 1440, step, NoChange(), difference));
    EXPECT_NE(difference, "");
}

}  // namespace
