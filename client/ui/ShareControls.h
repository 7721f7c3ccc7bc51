// SPDX-License-Identifier: GPL-3.0-or-later
// The user's control of sharing, whatever toolkit made the window: the
// buttons and title for the current role, the monitor menu, the buttons'
// commands and the worker threads' posted messages. Both windows call these
// and draw through the UiPlatform table. Window thread only.
#pragma once

// Shows, hides and places the buttons for the current role and sets the
// title; nothing before the main window exists.
void UpdateTitleAndButtons();

// Lets the user pick a monitor under anchor: starts a share (changing
// false) or switches the monitor of the running one (changing true).
void ShowShareMenu(void* owner, void* anchor, bool changing);

// A click on one of the buttons.
void HandleCommand(int controlId);

// A message a worker thread posted (WM_APP_FRAME_READY ...).
void HandleAppMessage(int message);

// The teacher's rule holds the window in full screen: F11, Esc and a
// double-click leave it so. Both windows ask before toggling.
bool FullScreenHeldByTeacher();
