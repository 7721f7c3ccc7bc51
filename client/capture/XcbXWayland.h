// SPDX-License-Identifier: GPL-3.0-or-later
// Whether an X server is XWayland, whose root window holds only the X
// programs' windows and never the Wayland desktop around them.
#pragma once

#include <xcb/xcb.h>

// True when the server has the XWAYLAND extension or RandR outputs named
// XWAYLAND*, as XWayland announces itself.
bool IsXWayland(xcb_connection_t* connection, xcb_screen_t* screen);
