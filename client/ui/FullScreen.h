// SPDX-License-Identifier: GPL-3.0-or-later
// Full screen for the Qt window. Window thread only.
#pragma once

#include <QRect>
#include <vector>

class QWidget;

// The monitor that holds a window with this frame: the one it overlaps
// most, -1 when it overlaps none (the caller then takes the primary).
int MonitorHoldingWindow(const QRect& frame, const std::vector<QRect>& monitors);

// Switches window between its normal frame and full screen on its monitor;
// leaving restores the previous position, size and maximized state.
void ToggleFullScreen(QWidget* window);
