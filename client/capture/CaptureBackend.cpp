// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureBackend.h"

#include <cstdlib>
#include <cstring>

#include "capture/WaylandMonitors.h"
#include "capture/XcbMonitors.h"

CaptureBackend SessionCaptureBackend() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if ((wayland != nullptr && wayland[0] != '\0') ||
        (session != nullptr && std::strcmp(session, "wayland") == 0)) {
        return CaptureBackend::Portal;
    }
    return CaptureBackend::X11;
}

std::unique_ptr<CaptureSource> MakeSessionCaptureSource() {
    if (SessionCaptureBackend() == CaptureBackend::Portal)
        return MakePortalCaptureSource();
    return MakeXcbCaptureSource();
}

std::vector<ScreenMonitor> ListSessionMonitors() {
    if (SessionCaptureBackend() == CaptureBackend::X11)
        return EnumerateDisplayMonitors();
    // The compositor's own list: the portal (and its share dialog) is only
    // asked once a monitor is picked.
    std::vector<ScreenMonitor> monitors = ListWaylandMonitors();
    // Without a reachable compositor, the session's XWayland (if any) still
    // knows the outputs; sharing one then fails visibly in the portal source.
    if (monitors.empty())
        monitors = EnumerateDisplayMonitors();
    return monitors;
}
