// The user's control of sharing: the monitor menu, the state shown in the
// title and buttons, and full screen. Window thread only.
#pragma once

#include <QRect>
#include <string>
#include <vector>

#include "WindowContent.h"
#include "core/ClientState.h"

class QWidget;

// Shows, hides and places the buttons for the current role and sets the
// title; nothing before the main window exists.
void UpdateTitleAndButtons();

// Lets the user pick a monitor under anchor: starts a share (changing
// false) or switches the monitor of the running one (changing true).
void ShowShareMenu(QWidget* owner, QWidget* anchor, bool changing);

// The monitor that holds a window with this frame: the one it overlaps
// most, -1 when it overlaps none (the caller then takes the primary).
int MonitorHoldingWindow(const QRect& frame, const std::vector<QRect>& monitors);

// Switches window between its normal frame and full screen on its monitor;
// leaving restores the previous position, size and maximized state.
void ToggleFullScreen(QWidget* window);
