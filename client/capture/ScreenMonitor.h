// SPDX-License-Identifier: GPL-3.0-or-later
// One monitor as the platform lists it, before the list numbers and names it.
#pragma once

#include <string>

#include "capture/MonitorList.h"

struct ScreenMonitor {
    int screen = 0;  // X screen number; on Windows the DXGI adapter
    int index = 0;   // place among that screen's monitors; on Windows the adapter's output
    MonitorRect rect;
    bool primary = false;  // the desktop's primary monitor, where the platform marks one
    // On Wayland: the output's name (e.g. DP-1) and its picture size in
    // pixels (rect is its place and size in the desktop's logical layout);
    // empty and 0 elsewhere.
    std::string name;
    int pixelWidth = 0;
    int pixelHeight = 0;
};
