// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/ChangedAreas.h"

#include <algorithm>
#include <cstdint>

namespace {

// Areas this many or more are joined into their bounding box instead.
constexpr size_t kMostAreas = 32;

// The right and bottom edges are exclusive, so areas that only share an edge, such as columns [0,
// 4) and [4, 8), do not overlap and stay separate.
bool Overlap(const PixelArea& a, const PixelArea& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The bounding box can take in pixels that neither area held, so a join may create a new overlap
// with a third area.
PixelArea Join(const PixelArea& a, const PixelArea& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Joins overlapping areas until none overlap, so no pixel is redone twice.
void JoinOverlapping(std::vector<PixelArea>& areas) {
    // Each join restarts the search, because the grown box may now reach areas already passed
    // over. It ends because every join removes one area.
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < areas.size() && !joined; ++i) {
            for (size_t j = i + 1; j < areas.size(); ++j) {
                if (!Overlap(areas[i], areas[j]))
                    continue;
                areas[i] = Join(areas[i], areas[j]);
                areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
                break;
            }
        }
    }
}

// Source pixels [lo, hi) along an axis of s source and t output pixels
// reach the output pixels whose areas [j * s / t, ((j + 1) * s - 1) / t]
// touch them (ScaleBGRA.cpp), rounded out to even ends.
void OutputSpan(int64_t lo, int64_t hi, int64_t s, int64_t t, int& first, int& last) {
    // For example, with s = 1920 and t = 1280, source pixels [300, 303) give j0 = 200 and j1 =
    // 202. Widening makes that [199, 203), and rounding to even ends gives [198, 204).
    int64_t j0 = lo * t / s, j1 = ((hi - 1) * t) / s + 1;
    // The integer divisions can be one short at either end: take one more.
    j0 = std::max<int64_t>(0, j0 - 1);
    j1 = std::min<int64_t>(t, j1 + 1);
    first = static_cast<int>(j0 & ~int64_t{1});
    last = static_cast<int>(std::min<int64_t>(t, (j1 + 1) & ~int64_t{1}));
}

}  // namespace

PixelArea CutToPicture(PixelArea area, int width, int height) {
    area.left = std::max(area.left, 0);
    area.top = std::max(area.top, 0);
    area.right = std::min(area.right, width);
    area.bottom = std::min(area.bottom, height);
    return area.Empty() ? PixelArea{} : area;
}

ChangedAreas NoChange() {
    ChangedAreas changes;
    // A default ChangedAreas means the whole picture, so this must be cleared before single areas
    // count.
    changes.whole = false;
    return changes;
}

void AddChangedArea(ChangedAreas& changes, PixelArea area, int width, int height) {
    if (changes.whole)
        return;
    area = CutToPicture(area, width, height);
    if (area.Empty())
        return;
    // The list never grows past 32 here: the 33rd area folds them all into one box, and later
    // areas are appended after it.
    if (changes.areas.size() >= kMostAreas) {
        PixelArea box = area;
        for (const PixelArea& a : changes.areas)
            box = Join(box, a);
        changes.areas.assign(1, box);
        return;
    }
    changes.areas.push_back(area);
}

void AddChanges(ChangedAreas& changes, const ChangedAreas& more, int width, int height) {
    // Whole absorbs everything: the list is dropped, and later calls to AddChangedArea return
    // early.
    if (more.whole) {
        changes.whole = true;
        changes.areas.clear();
        return;
    }
    for (const PixelArea& area : more.areas)
        AddChangedArea(changes, area, width, height);
}

std::vector<PixelArea> OutputAreas(const ChangedAreas& changes, int sourceWidth, int sourceHeight,
                                   const EncodeSize& encode) {
    const int targetWidth = encode.width, targetHeight = encode.height;
    std::vector<PixelArea> out;
    if (changes.whole) {
        out.push_back({0, 0, targetWidth, targetHeight});
        return out;
    }
    for (const PixelArea& in : changes.areas) {
        // OutputSpan relies on a non-empty range inside the source.
        const PixelArea area = CutToPicture(in, sourceWidth, sourceHeight);
        if (area.Empty())
            continue;
        PixelArea o;
        if (encode.scaling) {
            OutputSpan(area.left, area.right, sourceWidth, targetWidth, o.left, o.right);
            OutputSpan(area.top, area.bottom, sourceHeight, targetHeight, o.top, o.bottom);
        } else {
            // Pixels map one to one here, so [5, 8) becomes [4, 8). An area wholly beyond the
            // encoded part comes out empty and is dropped below.
            o = {area.left & ~1, area.top & ~1, std::min(targetWidth, (area.right + 1) & ~1),
                 std::min(targetHeight, (area.bottom + 1) & ~1)};
        }
        if (!o.Empty())
            out.push_back(o);
    }
    // Growing can make neighbours overlap: [0, 3) and [3, 6) become [0, 4) and [2, 6).
    JoinOverlapping(out);
    return out;
}

long long AreaPixels(const std::vector<PixelArea>& areas) {
    long long pixels = 0;
    // The cast widens the width first, so the product is not computed in int.
    for (const PixelArea& a : areas)
        pixels += static_cast<long long>(a.right - a.left) * (a.bottom - a.top);
    return pixels;
}
