// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The size a monitor is encoded at: at most 1920 x 1080, both even. Below 64
// on either side is too small to encode.
struct EncodeSize {
    int width = 0;
    int height = 0;
    bool scaling = false;
};
EncodeSize ComputeEncodeSize(int monitorWidth, int monitorHeight);
