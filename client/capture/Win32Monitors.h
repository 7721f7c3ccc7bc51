// SPDX-License-Identifier: GPL-3.0-or-later
// The monitors of a Windows desktop: the outputs attached to the desktop of
// every DXGI adapter, in adapter and output order; where DXGI lists none, the
// monitors EnumDisplayMonitors knows (which only the GDI capture path can
// open: their adapter index is -1).
#pragma once

#include <vector>

#include "capture/ScreenMonitor.h"

std::vector<ScreenMonitor> ListDxgiMonitors();
std::vector<ScreenMonitor> ListGdiMonitors();
std::vector<ScreenMonitor> ListWin32Monitors();
