// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/XcbMonitors.h"

#include <xcb/randr.h>

#include "capture/XcbHandles.h"

namespace {

// Builds the monitor list from the connection down: EnumerateDisplayMonitors opens a connection
// for one listing, ListDisplayMonitors walks its screens, and MonitorsOfScreen asks RandR about
// each. RandR is asked for monitors only after its presence and version are checked. Every failure
// on that path gives an empty list, which MonitorsOfScreen turns into one entry for the whole
// screen, so each screen yields at least one monitor.
bool HasRandrMonitors(xcb_connection_t* connection) {
    // xcb caches this reply and owns it, so unlike the version reply it must not go into an
    // XcbReply.
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_randr_id);
    if (extension == nullptr || !extension->present)
        return false;
    // The monitor requests came with RandR 1.5; a server answers with a version no higher than the
    // one asked for, so asking for less would fail the test below.
    XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    if (!version)
        return false;
    return version->major_version > 1 ||
           (version->major_version == 1 && version->minor_version >= 5);
}

}  // namespace

std::vector<ScreenMonitor> RandrMonitorsOfScreen(xcb_connection_t* connection, int screenNumber,
                                                 xcb_screen_t* screen) {
    std::vector<ScreenMonitor> monitors;
    if (!HasRandrMonitors(connection))
        return monitors;
    // The last argument, 1, asks for active monitors only.
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, screen->root, 1), nullptr));
    if (!reply)
        return monitors;
    xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(reply.get());
    for (int index = 0; it.rem > 0; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        if (info->width == 0 || info->height == 0)
            continue;
        ScreenMonitor monitor;
        monitor.screen = screenNumber;
        // Counts only the monitors kept: if the second of three has zero width, the other two get
        // 0 and 1.
        monitor.index = index++;
        // Right and bottom are exclusive: a 1920 wide monitor at x 1920 spans 1920 to 3840.
        monitor.rect = {info->x, info->y, info->x + info->width, info->y + info->height};
        monitor.primary = info->primary != 0;
        monitors.push_back(monitor);
    }
    return monitors;
}

std::vector<ScreenMonitor> MonitorsOfScreen(xcb_connection_t* connection, int screenNumber,
                                            xcb_screen_t* screen) {
    std::vector<ScreenMonitor> monitors = RandrMonitorsOfScreen(connection, screenNumber, screen);
    if (monitors.empty()) {
        ScreenMonitor whole;
        whole.screen = screenNumber;
        whole.rect = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
        monitors.push_back(whole);
    }
    return monitors;
}

std::vector<ScreenMonitor> ListDisplayMonitors(xcb_connection_t* connection) {
    std::vector<ScreenMonitor> all;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int number = 0; it.rem > 0; ++number, xcb_screen_next(&it)) {
        std::vector<ScreenMonitor> monitors = MonitorsOfScreen(connection, number, it.data);
        all.insert(all.end(), monitors.begin(), monitors.end());
    }
    return all;
}

std::vector<ScreenMonitor> EnumerateDisplayMonitors() {
    XcbConnection connection = ConnectToDisplay();
    if (!connection)
        return {};
    return ListDisplayMonitors(connection.get());
}
