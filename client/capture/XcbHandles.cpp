// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/XcbHandles.h"

// Opens the display connection and finds a root screen by counting through the server's setup
// data.
XcbConnection ConnectToDisplay() {
    XcbConnection connection(xcb_connect(nullptr, nullptr));
    // xcb_connect returns a non-null object even when it fails, so only this check finds the
    // failure; reset then disconnects and frees it.
    if (connection && xcb_connection_has_error(connection.get()) != 0)
        connection.reset();
    return connection;
}

xcb_screen_t* ScreenOfNumber(xcb_connection_t* connection, int number) {
    if (number < 0)
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == number)
            return it.data;
    }
    return nullptr;
}
