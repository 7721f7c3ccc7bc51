// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing on and driving a real X display from a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/CursorOverlay.h"

// A BGRX picture of the whole root window, packed rows.
struct RootPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    uint8_t* at(int x, int y) { return &bytes[(size_t(y) * width + x) * 4]; }
};

// A pattern in which every pixel of a 4096-wide screen differs from its
// neighbours, seeded so two patterns differ everywhere.
RootPicture MakePattern(int width, int height, int seed);

// Writes the picture onto the root window of screen 0 at (x, y) and waits
// until the server has done it.
bool DrawOnRoot(const RootPicture& picture, int x = 0, int y = 0);

// Reads the part of the root window of screen 0 the picture's size covers
// from (x, y).
bool ReadRoot(RootPicture& picture, int x = 0, int y = 0);

// The root window's size.
bool RootSize(int& width, int& height);

// The cursor as XFIXES reports it now.
bool CurrentCursor(CursorImage& cursor);

// Runs a command line (xdotool, xrandr) on the test's display; true on exit 0.
bool RunCommand(const std::string& command);
