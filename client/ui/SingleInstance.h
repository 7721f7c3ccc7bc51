// SPDX-License-Identifier: GPL-3.0-or-later
// One Client window per desktop session: a later start on the same desktop
// raises the running window and ends instead of opening a second window
// with a connection of its own. Window thread only.
#pragma once

enum class SessionClaim {
    First,      // this process holds the desktop's name and answers later starts
    Raised,     // another Client of this user runs here and was asked to raise its window
    Unguarded,  // the name is held by something that is not ours: run without the guard
};

// Claims this user's name for this desktop (the display it runs on). Needs
// the application object; the window may come later (clientState.mainWindow).
SessionClaim ClaimDesktopSession();
