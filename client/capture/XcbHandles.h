// SPDX-License-Identifier: GPL-3.0-or-later
// Owning handles for xcb objects, so every early return frees what it took.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

struct XcbConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbConnectionDeleter>;

// Replies, errors and events are malloc'd by xcb and freed by the caller.
struct XcbFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFreeDeleter>;

// Connects to $DISPLAY; null (and nothing to free) when that fails.
XcbConnection ConnectToDisplay();

// The root screen with this number, or null.
xcb_screen_t* ScreenOfNumber(xcb_connection_t* connection, int number);
