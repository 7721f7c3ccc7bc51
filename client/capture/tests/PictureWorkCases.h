// SPDX-License-Identifier: GPL-3.0-or-later
// The cases the picture work is held to, shared by the test on plain memory
// and the one on a real X display: monitor sizes (unscaled, scaled by two,
// by other ratios, odd), a sequence of changes (every edge and corner, two
// at once, a larger one, the cursor appearing, moving, over a change and
// going), and the comparison with the whole picture's conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/ChangedAreas.h"
#include "capture/CursorOverlay.h"
#include "capture/PictureWork.h"

struct WorkSize {
    int width = 0;
    int height = 0;
};
std::vector<WorkSize> WorkSizes();

// One picture: the areas painted anew, and where the cursor's hot spot is
// (in the monitor's pixels) if it shows.
struct WorkStep {
    std::string name;
    std::vector<PixelArea> areas;
    bool cursorShown = false;
    int cursorX = 0;
    int cursorY = 0;
    bool buttonDown = false;
    bool redoneWhole = false;  // so much changes that all of it is redone
};
std::vector<WorkStep> WorkSteps(int width, int height);

// Random bytes for a painted area (the fourth byte of each pixel too).
std::vector<uint8_t> Patch(int width, int height, uint32_t seed);

// Redoes the picture (the screen's pixels; the step's cursor is drawn into
// this copy) from changes and the cursor's places in work, and converts the
// same picture whole in a fresh work. difference: empty when their NV12
// bytes are the same, else the first that differs. False when conversion
// failed.
bool ConvertAndCompare(PictureWork& work, ScalerContext& scaler, std::vector<uint8_t> picture,
                       int width, int height, const WorkStep& step, ChangedAreas changes,
                       std::string& difference);
