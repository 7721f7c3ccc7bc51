// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/XcbCursor.h"

#include <xcb/xfixes.h>

#include "capture/XcbHandles.h"

// Asks XFIXES for the cursor in one blocking round trip and copies the reply into the caller's
// image, which stays untouched until the reply has passed both checks.
bool ReadXfixesCursor(xcb_connection_t* c, CursorImage& cursor) {
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply)
        return false;
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    if (count < reply->width * reply->height)
        return false;
    cursor.screenX = reply->x;
    cursor.screenY = reply->y;
    cursor.xHotspot = reply->xhot;
    cursor.yHotspot = reply->yhot;
    cursor.width = reply->width;
    cursor.height = reply->height;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    // The pixel array lies inside the reply, which is freed on return, so the pixels are copied
    // out.
    cursor.pixels.assign(pixels, pixels + static_cast<size_t>(cursor.width) * cursor.height);
    return true;
}
