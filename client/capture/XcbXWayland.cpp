// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/XcbXWayland.h"

#include <xcb/randr.h>

#include <cstring>

#include "capture/XcbHandles.h"

namespace {

// Recognises XWayland by two independent signs. The extension is asked for by name first, in a
// single round trip; only if it is absent are the RandR outputs of the given screen searched for a
// telling name. A request that fails counts as a sign not found, so false can also mean that the
// server did not answer.
bool HasXWaylandExtension(xcb_connection_t* c) {
    const char* name = "XWAYLAND";
    XcbReply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        c, xcb_query_extension(c, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply && reply->present;
}

bool HasXWaylandOutput(xcb_connection_t* c, xcb_screen_t* screen) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || !randr->present)
        return false;
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr));
    if (!resources)
        return false;
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
        // An output that gives no info is passed over, so the ones after it are still checked.
        if (!info)
            continue;
        const auto* name =
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
        const int length = xcb_randr_get_output_info_name_length(info.get());
        // The name in the reply has no terminating null, so its length is tested before the bytes
        // are compared. XWAYLAND0 matches by its first 8; HDMI-1, with 6, stops at the length.
        if (length >= 8 && std::strncmp(name, "XWAYLAND", 8) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool IsXWayland(xcb_connection_t* connection, xcb_screen_t* screen) {
    return HasXWaylandExtension(connection) || HasXWaylandOutput(connection, screen);
}
