// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/MonitorList.h"

#include <mutex>
#include <string>
#include <utility>

#include "capture/CaptureBackend.h"
#include "capture/ScreenMonitor.h"

namespace {

std::mutex monitorListMutex;
std::vector<MonitorInfo> monitorList;

}  // namespace

void RefreshMonitorList() {
    // Listing talks to the display server or the portal, so it runs before
    // the lock is taken.
    std::vector<MonitorInfo> fresh = NumberMonitors(ListSessionMonitors());
    {
        std::lock_guard<std::mutex> lock(monitorListMutex);
        monitorList.swap(fresh);
    }
    // fresh now holds the old entries, destroyed here outside the lock.
}

std::vector<MonitorInfo> CopyMonitorList() {
    std::lock_guard<std::mutex> lock(monitorListMutex);
    return monitorList;
}

bool FindMonitor(int index, MonitorInfo& out) {
    std::lock_guard<std::mutex> lock(monitorListMutex);
    if (index < 0 || static_cast<size_t>(index) >= monitorList.size())
        return false;
    out = monitorList[static_cast<size_t>(index)];
    return true;
}

std::string MonitorDisplayName(int index) {
    MonitorInfo info;
    // FindMonitor takes the mutex, which is not recursive, so this must not be called with it
    // held.
    if (FindMonitor(index, info))
        return info.name;
    // Widened before adding, since index + 1 would overflow an int at its largest value.
    return "모니터 " + std::to_string(static_cast<long long>(index) + 1);
}

void SetMonitorListForTesting(std::vector<MonitorInfo> list) {
    std::lock_guard<std::mutex> lock(monitorListMutex);
    monitorList = std::move(list);
}
