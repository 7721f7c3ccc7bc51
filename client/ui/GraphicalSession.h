// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the toolkit can open a window here: checked before it starts,
// since without a display it ends with an English hint about reinstalling.
#pragma once

// True when QT_QPA_PLATFORM names a platform, or WAYLAND_DISPLAY or DISPLAY
// leads to a compositor or X server that accepts a connection.
bool GraphicalSessionReachable();

// What the program prints (Korean and English) when there is none.
extern const char kNoGraphicalSessionText[];
