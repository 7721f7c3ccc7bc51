// SPDX-License-Identifier: GPL-3.0-or-later
// Which capture layer this desktop session gets, chosen in one place: the
// ScreenCast portal on Wayland, the X display otherwise (CaptureBackend.cpp);
// on Windows duplication with the GDI path behind it
// (CaptureBackendWin32.cpp). Monitor listing and capture sources both follow
// the choice.
#pragma once

#include <memory>
#include <vector>

#include "capture/CaptureSource.h"

enum class CaptureBackend { X11, Portal };

// Portal when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland".
CaptureBackend SessionCaptureBackend();

std::unique_ptr<CaptureSource> MakeSessionCaptureSource();

struct ScreenMonitor;
std::vector<ScreenMonitor> ListSessionMonitors();
