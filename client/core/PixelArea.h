// SPDX-License-Identifier: GPL-3.0-or-later
// Rectangles of a picture, and where a picture differs from the one before
// it: shared by the capture, which finds them, and the encoder, which skips
// what did not change.
#pragma once

#include <vector>

struct PixelArea {
    int left = 0;
    int top = 0;
    int right = 0;  // exclusive
    int bottom = 0;
    bool Empty() const { return left >= right || top >= bottom; }
};

// In the pixels of the picture they describe. whole: the differences are not
// known (or everything changed); then areas is not read.
struct ChangedAreas {
    bool whole = true;
    std::vector<PixelArea> areas;
};
