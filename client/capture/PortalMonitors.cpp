/*
 * Turns one screen-cast session into a list of monitors, and makes the key under which a monitor's
 * restore token is stored. The listing starts a cast of several streams, opens each stream just
 * long enough to learn its negotiated size, and closes the cast at the end. Only the restore token
 * is kept for the next listing.
 */
#include "capture/PortalMonitors.h"

#include "capture/PipeWireStream.h"
#include "capture/PortalScreenCast.h"
#include "capture/RestoreTokens.h"
#include "capture/XcbMonitors.h"
#include "core/ClientLog.h"

namespace {

constexpr const char* kListingKey = "monitors";
constexpr int kFormatWaitMs = 3000;

}  // namespace

// A monitor at 1920,0 of 2560 by 1440 gives "monitor-1920_0-2560x1440". Moved or resized it has
// another key, so its old token is no longer found.
std::string PortalMonitorKey(const MonitorInfo& monitor) {
    const MonitorRect& r = monitor.desktopRect;
    return "monitor-" + std::to_string(r.left) + "_" + std::to_string(r.top) + "-" +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

std::vector<ScreenMonitor> ListPortalMonitors() {
    PortalCastRequest request;
    request.multiple = true;
    request.restoreToken = LoadRestoreToken(kListingKey);
    PortalCast cast = StartPortalCast(request);
    if (cast.outcome != PortalOutcome::Started) {
        LogPrintf("Capture: cannot list the Wayland monitors: %s", cast.reason.c_str());
        return {};
    }
    if (!cast.restoreToken.empty())
        SaveRestoreToken(kListingKey, cast.restoreToken);

    std::vector<ScreenMonitor> monitors;
    int nextLeft = 0;
    for (const PortalStream& stream : cast.streams) {
        int width = stream.width, height = stream.height;
        std::string reason;
        auto consumer = OpenPipeWireStream(cast.pipewireFd, stream.nodeId, false, reason);
        // A stream that negotiates no size is still listed if the portal stated one. The wait
        // applies to each stream in turn, so silent streams add up.
        if (!consumer || !WaitForStreamSize(consumer.get(), kFormatWaitMs, width, height, reason)) {
            LogPrintf("Capture: Wayland monitor %u: %s", stream.nodeId, reason.c_str());
            if (!stream.hasSize)
                continue;
        }
        ScreenMonitor monitor;
        monitor.index = static_cast<int>(monitors.size());
        // Streams without a position are lined up left to right: after one that ends at 1920 the
        // next starts at 1920,0.
        const int left = stream.hasPosition ? stream.x : nextLeft;
        const int top = stream.hasPosition ? stream.y : 0;
        monitor.rect = {left, top, left + width, top + height};
        nextLeft = monitor.rect.right;
        monitors.push_back(monitor);
    }
    ClosePortalCast(cast);
    return monitors;
}
