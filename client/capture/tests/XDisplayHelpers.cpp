// SPDX-License-Identifier: GPL-3.0-or-later
#include "XDisplayHelpers.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>

#include "capture/XcbCursor.h"
#include "capture/XcbHandles.h"

// Makes test pictures of four bytes a pixel, puts them on the root window, reads them back, and
// fetches the root's size and the cursor. Each function that talks to the X server opens its own
// connection and returns false when there is none, so no X state is carried from one call to the
// next. Pictures too large for one request travel in bands of rows, both when drawing and when
// reading.
RootPicture MakePattern(int width, int height, int seed) {
    RootPicture picture;
    picture.width = width;
    picture.height = height;
    picture.bytes.resize(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.at(x, y);
            p[0] = static_cast<uint8_t>(x * 3 + seed);
            // The x >> 8 term tells columns 256 apart from each other: with seed 0 and y 0, x = 0
            // and x = 256 both give 0 in p[0] and p[2], but 0 and 17 here.
            p[1] = static_cast<uint8_t>(y * 5 + (x >> 8) * 17 + seed * 7);
            // Likewise for rows: with seed 0 and x 0, y = 256 wraps to 0 in p[1] but gives 29
            // here.
            p[2] = static_cast<uint8_t>((x ^ y) + (y >> 8) * 29 + seed * 13);
            p[3] = 0;
        }
    }
    return picture;
}

bool DrawOnRoot(const RootPicture& picture, int x, int y) {
    XcbConnection connection = ConnectToDisplay();
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();
    xcb_screen_t* screen = ScreenOfNumber(c, 0);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    // Bands small enough for any request size limit.
    const int band = std::max(1, 60000 / std::max(picture.width, 1));
    // A width of 1920 gives bands of 31 rows, 238080 bytes each; 1080 rows then take 34 full bands
    // and a last one of 26.
    for (int row = 0; row < picture.height; row += band) {
        int rows = std::min(band, picture.height - row);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc,
                      static_cast<uint16_t>(picture.width), static_cast<uint16_t>(rows),
                      static_cast<int16_t>(x), static_cast<int16_t>(y + row), 0, screen->root_depth,
                      static_cast<uint32_t>(picture.width * rows * 4),
                      picture.bytes.data() + size_t(row) * picture.width * 4);
    }
    xcb_free_gc(c, gc);
    // Drawing requests have no reply. The server handles one connection's requests in order, so a
    // reply to this cheap query means that the drawing before it has been processed.
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return sync != nullptr && xcb_connection_has_error(c) == 0;
}

bool ReadRoot(RootPicture& picture, int x, int y) {
    XcbConnection connection = ConnectToDisplay();
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();
    xcb_screen_t* screen = ScreenOfNumber(c, 0);
    // The caller chooses width and height beforehand; only the bytes are made to fit here.
    picture.bytes.resize(size_t(picture.width) * picture.height * 4);
    const size_t row = size_t(picture.width) * 4;
    const int band = std::max(1, 60000 / std::max(picture.width, 1));
    for (int top = 0; top < picture.height; top += band) {
        const int rows = std::min(band, picture.height - top);
        XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y + top), static_cast<uint16_t>(picture.width),
                          static_cast<uint16_t>(rows), ~0u),
            nullptr));
        // The reply is null if the rectangle reaches outside the root. The length check insists on
        // four bytes a pixel without row padding, which the copy below relies on. Bands read
        // before a failure stay in the picture.
        if (!image || size_t(xcb_get_image_data_length(image.get())) != row * rows)
            return false;
        std::copy_n(xcb_get_image_data(image.get()), row * rows,
                    picture.bytes.begin() + static_cast<ptrdiff_t>(top * row));
    }
    return true;
}

bool RootSize(int& width, int& height) {
    XcbConnection connection = ConnectToDisplay();
    if (!connection)
        return false;
    xcb_screen_t* screen = ScreenOfNumber(connection.get(), 0);
    width = screen->width_in_pixels;
    height = screen->height_in_pixels;
    return true;
}

bool CurrentCursor(CursorImage& cursor) {
    XcbConnection connection = ConnectToDisplay();
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();
    // XFIXES expects a client to state its version before it makes other requests, so this must
    // precede the cursor read.
    XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (!version)
        return false;
    cursor.showing = true;
    return ReadXfixesCursor(c, cursor);
}

bool RunCommand(const std::string& command) {
    // The call blocks until the command ends. A shell that could not be started gives a nonzero
    // status too, and so counts as failure.
    return std::system(command.c_str()) == 0;
}
