// SPDX-License-Identifier: GPL-3.0-or-later
// The pointer and the cursor image on Windows, for both capture paths.
#pragma once

#include <windows.h>

#include "capture/CaptureSource.h"

// Position from GetCursorInfo; the primary button is the right one when the
// user swapped the buttons.
bool QueryWin32Pointer(PointerState& pointer);

// The current cursor as premultiplied ARGB at its own size (at most
// kCursorBox square), drawn by DrawIconEx so the system applies its masks.
bool QueryWin32Cursor(CursorImage& cursor);

// The cursor handle drawn on black and on white gives, per pixel, how much
// shows through (the difference) and the cursor's own colour (the picture on
// black). Pixels that invert what is under them come out opaque.
void CursorFromTwoBackgrounds(const uint32_t* onBlack, const uint32_t* onWhite, int count,
                              uint32_t* argb);
