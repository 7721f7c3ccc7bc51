// SPDX-License-Identifier: GPL-3.0-or-later
// Full screen for the Win32 window. Window thread only.
#include <windows.h>

#include "core/ClientState.h"
#include "win32/Win32Window.h"

namespace {

// What full screen replaced, for leaving it; window thread only.
WINDOWPLACEMENT savedPlacement{};
LONG savedStyle = 0;

}  // namespace

void ToggleFullScreen(HWND window) {
    if (!clientState.fullScreen) {
        savedStyle = GetWindowLongW(window, GWL_STYLE);
        savedPlacement.length = sizeof(savedPlacement);
        GetWindowPlacement(window, &savedPlacement);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& r = monitor.rcMonitor;
        SetWindowLongW(window, GWL_STYLE, savedStyle & ~static_cast<LONG>(WS_OVERLAPPEDWINDOW));
        SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        clientState.fullScreen = true;
    } else {
        SetWindowLongW(window, GWL_STYLE, savedStyle);
        SetWindowPlacement(window, &savedPlacement);
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        clientState.fullScreen = false;
    }
}
