/*
 * Serves a monitor list held in memory; one mutex guards it and the refresh count, and lookups
 * hand out copies.
 */
#include "MonitorListStandIn.h"

#include <mutex>
#include <string>

namespace {
std::mutex listMutex;
std::vector<MonitorInfo> monitors;
int refreshes = 0;
}  // namespace

void SetStandInMonitors(const std::vector<std::pair<int, int>>& sizes) {
    std::lock_guard<std::mutex> lock(listMutex);
    monitors.clear();
    int left = 0;
    for (const auto& [w, h] : sizes) {
        MonitorInfo m;
        // Taken before the push, so it equals the vector position that FindMonitor looks up.
        m.index = static_cast<int>(monitors.size());
        m.width = w;
        m.height = h;
        m.name = "모니터 " + std::to_string(m.index + 1) + " (" + std::to_string(w) + "x" +
                 std::to_string(h) + ")";
        // Side by side, tops at 0: widths 1920 and 1280 span 0 to 1920 and 1920 to 3200.
        m.desktopRect = {left, 0, left + w, h};
        left += w;
        monitors.push_back(m);
    }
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
    // On failure out stays untouched.
    if (index < 0 || index >= static_cast<int>(monitors.size()))
        return false;
    out = monitors[index];
    return true;
}

std::string MonitorDisplayName(int index) {
    MonitorInfo m;
    // Takes no lock here, since FindMonitor locks the non-recursive mutex itself.
    if (FindMonitor(index, m))
        return m.name;
    // An unknown index gets a name without a size: 4 gives "모니터 5".
    return "모니터 " + std::to_string(index + 1);
}
