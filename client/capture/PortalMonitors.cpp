// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/PortalMonitors.h"

#include "capture/PortalScreenCast.h"
#include "capture/ScreenMonitor.h"

std::string PortalMonitorKey(const MonitorInfo& monitor) {
    if (!monitor.outputName.empty())
        return "output-" + monitor.outputName;
    const MonitorRect& r = monitor.desktopRect;
    return "monitor-" + std::to_string(r.left) + "_" + std::to_string(r.top) + "-" +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

bool CastCanShowOutput(const PortalStream& stream, int width, int height,
                       const ScreenMonitor& output) {
    const int logicalWidth = output.rect.right - output.rect.left;
    const int logicalHeight = output.rect.bottom - output.rect.top;
    // Portals cast in pixels or in the logical size (a scaled output).
    const bool pixels = width == output.pixelWidth && height == output.pixelHeight;
    const bool logical = width == logicalWidth && height == logicalHeight;
    if (!pixels && !logical)
        return false;
    if (stream.hasPosition && (stream.x != 0 || stream.y != 0))
        return stream.x == output.rect.left && stream.y == output.rect.top;
    return true;
}
