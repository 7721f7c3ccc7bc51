// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt window's font.
#pragma once

#include <QFont>

// The window's font: the Windows face first, then the Korean faces a Linux
// machine has, at a character cell height (ascent + descent) of cellHeight
// pixels.
QFont MakeUiFont(int cellHeight, int weight);
