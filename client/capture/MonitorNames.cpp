// SPDX-License-Identifier: GPL-3.0-or-later
// NumberMonitors: numbers and names the listed monitors. It has no platform
// calls, so the window tests' stand-in list names its monitors with it too.
#include <string>
#include <utility>

#include "capture/MonitorList.h"
#include "capture/ScreenMonitor.h"

namespace {

// The one the others are placed from: the platform's primary, else the one
// at the desktop's origin (where X and Windows put the primary), else the
// first listed.
size_t PrimaryOf(const std::vector<ScreenMonitor>& monitors) {
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary)
            return i;
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].rect.left == 0 && monitors[i].rect.top == 0)
            return i;
    return 0;
}

// Twice the centre, so that odd sizes stay exact.
long long CentreX(const MonitorRect& r) {
    return static_cast<long long>(r.left) + r.right;
}
long long CentreY(const MonitorRect& r) {
    return static_cast<long long>(r.top) + r.bottom;
}

// Where r lies from the primary p: each side r lies wholly beyond, the
// horizontal one first ("오른쪽 위"). One that overlaps p (a mirror, or X's
// monitor of a whole output beside smaller ones made within it) says so.
std::string Direction(const MonitorRect& p, const MonitorRect& r) {
    const std::string horizontal = r.right <= p.left ? "왼쪽" : r.left >= p.right ? "오른쪽" : "";
    const std::string vertical = r.bottom <= p.top ? "위" : r.top >= p.bottom ? "아래" : "";
    if (horizontal.empty() && vertical.empty())
        return "주 모니터와 겹침";
    if (!horizontal.empty() && !vertical.empty())
        return horizontal + " " + vertical;
    return horizontal + vertical;
}

long long DistanceSquared(const MonitorRect& p, const MonitorRect& r) {
    const long long dx = CentreX(r) - CentreX(p);
    const long long dy = CentreY(r) - CentreY(p);
    return dx * dx + dy * dy;
}

// The place word of each monitor: "주 모니터" for the primary, a direction
// for the others; of several in one direction the nearest keeps the plain
// word and the farther ones count on ("오른쪽 2번째"), ties in list order.
std::vector<std::string> Places(const std::vector<ScreenMonitor>& monitors) {
    const size_t primary = PrimaryOf(monitors);
    const MonitorRect& p = monitors[primary].rect;
    std::vector<std::string> places(monitors.size());
    for (size_t i = 0; i < monitors.size(); ++i)
        places[i] = i == primary ? "주 모니터" : Direction(p, monitors[i].rect);
    std::vector<std::string> counted = places;
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (i == primary)
            continue;
        int nearer = 0;
        const long long distance = DistanceSquared(p, monitors[i].rect);
        for (size_t j = 0; j < monitors.size(); ++j) {
            if (j == i || j == primary || places[j] != places[i])
                continue;
            const long long other = DistanceSquared(p, monitors[j].rect);
            if (other < distance || (other == distance && j < i))
                ++nearer;
        }
        if (nearer > 0) {
            // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on
            // the one-expression form.
            counted[i] += ' ';
            counted[i] += std::to_string(nearer + 1);
            counted[i] += "번째";
        }
    }
    return counted;
}

}  // namespace

std::vector<MonitorInfo> NumberMonitors(const std::vector<ScreenMonitor>& monitors) {
    // One monitor needs no word to tell it apart; Wayland's outputs are told
    // apart by the name the desktop's own settings show (Wayland has no
    // primary output to place them from).
    std::vector<std::string> places;
    if (monitors.size() > 1)
        places = Places(monitors);
    std::vector<MonitorInfo> list;
    list.reserve(monitors.size());
    for (const ScreenMonitor& monitor : monitors) {
        MonitorInfo info;
        info.index = static_cast<int>(list.size());
        info.adapterIndex = monitor.screen;
        info.outputIndex = monitor.index;
        info.desktopRect = monitor.rect;
        info.width = monitor.rect.right - monitor.rect.left;
        info.height = monitor.rect.bottom - monitor.rect.top;
        info.outputName = monitor.name;
        info.pixelWidth = monitor.pixelWidth;
        info.pixelHeight = monitor.pixelHeight;
        std::string detail = monitor.name;
        if (detail.empty() && !places.empty())
            detail = places[static_cast<size_t>(info.index)];
        info.name = "모니터 " + std::to_string(info.index + 1) + " (" + std::to_string(info.width) +
                    "x" + std::to_string(info.height) + (detail.empty() ? "" : ", " + detail) + ")";
        list.push_back(std::move(info));
    }
    return list;
}
