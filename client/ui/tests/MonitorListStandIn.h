// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted monitor list for the window tests: the menu and the titles only
// need names and a count, which a test sets directly.
#pragma once

#include <vector>

#include "capture/MonitorList.h"

// Replaces the list (sizes in pixels, in a row from the origin, named by
// NumberMonitors); RefreshMonitorList keeps it.
void SetStandInMonitors(const std::vector<std::pair<int, int>>& sizes);
int StandInRefreshCount();
