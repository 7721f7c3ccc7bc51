// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/EncodeSize.h"

#include <algorithm>

EncodeSize ComputeEncodeSize(int monitorWidth, int monitorHeight) {
    EncodeSize size;
    if (monitorWidth > 1920 || monitorHeight > 1080) {
        const double s = std::min(1920.0 / monitorWidth, 1080.0 / monitorHeight);
        size.width = static_cast<int>(monitorWidth * s);
        size.height = static_cast<int>(monitorHeight * s);
        size.scaling = true;
    } else {
        size.width = monitorWidth;
        size.height = monitorHeight;
    }
    // Rounds odd sides down: 1367 x 768 becomes 1366 x 768, with scaling still false.
    size.width &= ~1;
    size.height &= ~1;
    return size;
}
