// SPDX-License-Identifier: GPL-3.0-or-later
// The X server's current cursor image, through XFIXES.
#pragma once

#include <xcb/xcb.h>

#include "capture/CursorOverlay.h"

// Fills the cursor's place, hot spot, size and pixels (leaves showing as it
// is); false when the server does not answer or sends fewer pixels than the
// size needs.
bool ReadXfixesCursor(xcb_connection_t* connection, CursorImage& cursor);
