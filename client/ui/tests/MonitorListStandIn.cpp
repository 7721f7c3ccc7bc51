// SPDX-License-Identifier: GPL-3.0-or-later
#include "MonitorListStandIn.h"

#include <mutex>
#include <string>

#include "capture/ScreenMonitor.h"

namespace {
// Holds a scripted monitor list and a refresh count, both guarded by one mutex. A refresh only
// raises the count; setting new sizes replaces the list and puts the count back to zero.
std::mutex listMutex;
std::vector<MonitorInfo> monitors;
int refreshes = 0;
}  // namespace

void SetStandInMonitors(const std::vector<std::pair<int, int>>& sizes) {
    // In a row from the origin, named as the real list names them.
    std::vector<ScreenMonitor> row;
    int left = 0;
    for (const auto& [w, h] : sizes) {
        ScreenMonitor m;
        m.index = static_cast<int>(row.size());
        // The left edge is the sum of the widths before it: 1920x1080 then 1280x720 give {0, 0,
        // 1920, 1080} and {1920, 0, 3200, 720}.
        m.rect = {left, 0, left + w, h};
        left += w;
        row.push_back(m);
    }
    std::lock_guard<std::mutex> lock(listMutex);
    monitors = NumberMonitors(row);
    refreshes = 0;
}

int StandInRefreshCount() {
    std::lock_guard<std::mutex> lock(listMutex);
    return refreshes;
}

void RefreshMonitorList() {
    std::lock_guard<std::mutex> lock(listMutex);
    ++refreshes;
}

std::vector<MonitorInfo> CopyMonitorList() {
    std::lock_guard<std::mutex> lock(listMutex);
    return monitors;
}

bool FindMonitor(int index, MonitorInfo& out) {
    std::lock_guard<std::mutex> lock(listMutex);
    if (index < 0 || index >= static_cast<int>(monitors.size()))
        return false;
    out = monitors[index];
    return true;
}

std::string MonitorDisplayName(int index) {
    MonitorInfo m;
    // Called without listMutex held, since FindMonitor locks it and a std::mutex cannot be locked
    // twice by one thread.
    if (FindMonitor(index, m))
        return m.name;
    return "모니터 " + std::to_string(index + 1);
}
