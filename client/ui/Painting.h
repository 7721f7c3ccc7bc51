// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the main window's client area: background, control strip, the
// current picture scaled to fit, the presenter's banner or the status text.
#pragma once

#include "WindowContent.h"

class QPainter;
class QWidget;

// Paints a W x H client area with painter, in device pixels.
void PaintClientArea(QPainter& painter, int width, int height);

// Paint handler of the main window: paints window's whole client area at the
// device's pixel resolution through painter (which draws into the window's
// back buffer, shown in one transfer when the paint ends).
void PaintMainWindow(QWidget* window, QPainter& painter);
