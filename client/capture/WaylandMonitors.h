// SPDX-License-Identifier: GPL-3.0-or-later
// The outputs of a Wayland desktop as its compositor announces them in the
// registry: wl_output (its name from version 4, its mode, place and scale)
// and, where offered, xdg-output (the logical place and size in the
// desktop's layout, and the name). Listing asks no portal, so it never
// brings up the desktop's share dialog.
#pragma once

#include <vector>

#include "capture/ScreenMonitor.h"

// The outputs in the registry's order; empty, after one log line, when the
// compositor cannot be reached or does not answer in time.
std::vector<ScreenMonitor> ListWaylandMonitors();
