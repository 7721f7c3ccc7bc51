// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureWorkCases.h"

#include <algorithm>
#include <random>

std::vector<WorkSize> WorkSizes() {
    return {{1920, 1080}, {2560, 1440}, {3840, 2160}, {1279, 719}, {1921, 1081}, {2736, 1824}};
}

std::vector<WorkStep> WorkSteps(int w, int h) {
    const int cx = w / 2 + 1, cy = h / 2 + 1;  // odd places
    return {
        {"top left corner", {{0, 0, 3, 5}}},
        {"top right corner", {{w - 3, 0, w, 5}}},
        {"bottom left corner", {{0, h - 5, 3, h}}},
        {"bottom right corner", {{w - 1, h - 1, w, h}}},
        {"top edge", {{cx - 31, 0, cx + 33, 1}}},
        {"bottom edge", {{cx - 31, h - 1, cx + 33, h}}},
        {"left edge", {{0, cy - 7, 1, cy + 9}}},
        {"right edge", {{w - 1, cy - 7, w, cy + 9}}},
        {"64 x 64 inside", {{cx - 33, cy - 33, cx + 31, cy + 31}}},
        {"two at once", {{7, 9, 71, 73}, {w - 101, h - 77, w - 37, h - 13}}},
        {"a wide band", {{0, cy, w, cy + 100}}},
        {"most of the screen", {{0, 0, w, h * 3 / 4}}, false, 0, 0, false, true},
        {"the cursor appears", {}, true, 301, 203},
        {"the cursor moves", {}, true, 333, 251},
        {"a change under the cursor", {{320, 240, 340, 260}}, true, 333, 251},
        {"the cursor at the bottom right edge", {}, true, w - 2, h - 3},
        {"the button goes down", {}, true, w / 3, h / 3, true},
        {"the button goes up", {}, true, w / 3, h / 3},
        {"the cursor hides", {}},
    };
}

std::vector<uint8_t> Patch(int width, int height, uint32_t seed) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t bits = random();
        for (int c = 0; c < 4; ++c)
            bytes[i + c] = static_cast<uint8_t>(bits >> (8 * c));
    }
    return bytes;
}

namespace {

// A 20 x 30 cursor, opaque in the middle and half transparent at its rim,
// its hot spot at (4, 3).
CursorImage TestCursor(const WorkStep& step) {
    CursorImage cursor;
    cursor.showing = step.cursorShown;
    cursor.width = 20;
    cursor.height = 30;
    cursor.xHotspot = 4;
    cursor.yHotspot = 3;
    cursor.screenX = step.cursorX;
    cursor.screenY = step.cursorY;
    for (int y = 0; y < cursor.height; ++y) {
        for (int x = 0; x < cursor.width; ++x) {
            const bool rim = x < 2 || y < 2 || x >= cursor.width - 2 || y >= cursor.height - 2;
            const uint32_t alpha = rim ? 0x80 : 0xFF;
            const uint32_t grey = (static_cast<uint32_t>(x * 11 + y * 7) & 0xFF) * alpha / 255;
            cursor.pixels.push_back(alpha << 24 | grey << 16 | (alpha - grey / 2) << 8 | grey / 3);
        }
    }
    return cursor;
}

std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            const EncodeSize& encode) {
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + " against " + std::to_string(want.size());
    const size_t luma = static_cast<size_t>(encode.width) * encode.height;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i])
            continue;
        const size_t at = i < luma ? i : i - luma;
        return std::string(i < luma ? "luma" : "chroma") + " byte " +
               std::to_string(at % encode.width) + "," + std::to_string(at / encode.width) +
               ": got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
    }
    return "";
}

}  // namespace

bool ConvertAndCompare(PictureWork& work, ScalerContext& scaler, std::vector<uint8_t> picture,
                       int width, int height, const WorkStep& step, ChangedAreas changes,
                       std::string& difference) {
    const EncodeSize encode = ComputeEncodeSize(width, height);
    const MonitorRect monitor{0, 0, width, height};
    const CursorImage cursor = TestCursor(step);
    const PixelArea drawn = CursorArea(width, height, monitor, step.buttonDown, cursor);
    DrawCursor(picture.data(), width, height, monitor, step.buttonDown, cursor);
    AddCursorChange(work, changes, drawn, width, height);
    if (!ConvertPicture(work, &scaler, picture.data(), width, height, encode, changes, nullptr))
        return false;
    PictureWork whole;
    ScalerContext wholeScaler;
    if (!ConvertPicture(whole, &wholeScaler, picture.data(), width, height, encode, ChangedAreas{},
                        nullptr))
        return false;
    difference = FirstDifference(work.nv12, whole.nv12, encode);
    return true;
}
