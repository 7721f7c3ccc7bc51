#include "capture/PortalMonitors.h"

std::string PortalMonitorKey(const MonitorInfo& monitor) {
    if (!monitor.outputName.empty())
        return "output-" + monitor.outputName;
    const MonitorRect& r = monitor.desktopRect;
    return "monitor-" + std::to_string(r.left) + "_" + std::to_string(r.top) + "-" +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}
