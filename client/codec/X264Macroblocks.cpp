// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/X264Macroblocks.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <x264.h>
}

// Turns a list of changed pixel areas into one x264 flag byte per macroblock. The map starts out
// as constant throughout, and each area then clears the macroblocks it touches. Both counts round
// up, so a height of 1080 gives 68 rows, the last one partly filled.
int MacroblockColumns(int width) {
    return (width + kMacroblockSize - 1) / kMacroblockSize;
}

int MacroblockRows(int height) {
    return (height + kMacroblockSize - 1) / kMacroblockSize;
}

bool MarkConstantMacroblocks(const ChangedAreas& changes, int width, int height,
                             std::vector<uint8_t>& info) {
    if (changes.whole || width <= 0 || height <= 0)
        return false;
    const int columns = MacroblockColumns(width), rows = MacroblockRows(height);
    info.assign(static_cast<size_t>(columns) * rows, X264_MBINFO_CONSTANT);
    for (const PixelArea& area : changes.areas) {
        const int left = std::max(area.left, 0), top = std::max(area.top, 0);
        // Right and bottom are exclusive. Clamping to the picture keeps the memset below inside
        // info.
        const int right = std::min(area.right, width), bottom = std::min(area.bottom, height);
        if (left >= right || top >= bottom)
            continue;
        // Every macroblock holding one of the area's pixels changed.
        const int first = left / kMacroblockSize, last = (right - 1) / kMacroblockSize;
        // An area from x 10 to 32 ends at pixel 31, so it clears columns 0 and 1 but not 2.
        for (int row = top / kMacroblockSize; row <= (bottom - 1) / kMacroblockSize; ++row)
            std::memset(info.data() + static_cast<size_t>(row) * columns + first, 0,
                        static_cast<size_t>(last - first + 1));
    }
    return true;
}
