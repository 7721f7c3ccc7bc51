// SPDX-License-Identifier: GPL-3.0-or-later
// Why the last share gave up at once, for the window's capture-failure box:
// a few causes the user can act on get a line of their own.
#pragma once

enum class CaptureFailureHint {
    None = 0,
    CastRefused,  // the desktop's share dialog was cancelled or refused
    NoPortal,     // a Wayland session without a usable ScreenCast portal
    XWayland,     // an X server that is XWayland: its root holds no desktop
};

void SetCaptureFailureHint(CaptureFailureHint hint);
CaptureFailureHint LastCaptureFailureHint();
