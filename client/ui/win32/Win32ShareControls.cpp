/*
 * Keeps the title, the buttons and the window frame in step with the client state, and runs the
 * monitor menu. UpdateTitleAndButtons derives everything from the role, connection and selected
 * monitor, so it can be called again after a change to any of them. ShowShareMenu stores the
 * chosen monitor, then either bumps the share generation of a running share or asks for a new
 * share. ToggleFullScreen saves style and placement on entry and puts them back on exit.
 */
#include <windows.h>

#include <vector>

#include "UiTexts.h"
#include "WindowContent.h"
#include "capture/MonitorList.h"
#include "core/ClientState.h"
#include "win32/Win32Window.h"

namespace {

// What full screen replaced, for leaving it; window thread only.
WINDOWPLACEMENT savedPlacement{};
LONG savedStyle = 0;

// A button that does not exist yet is skipped, and one being hidden keeps its old position.
void Place(void* button, bool shown, const ButtonRect& r) {
    HWND w = static_cast<HWND>(button);
    if (w == nullptr)
        return;
    ShowWindow(w, shown ? SW_SHOW : SW_HIDE);
    if (shown)
        MoveWindow(w, r.x, r.y, r.width, r.height, TRUE);
}

}  // namespace

void UpdateTitleAndButtons() {
    HWND window = static_cast<HWND>(clientState.mainWindow.load());
    if (window == nullptr)
        return;
    const ShareRole role = clientState.role;
    const bool idle = role == ShareRole::Idle, sharing = role == ShareRole::Sharing;
    // Hide before showing so two buttons never overlap for a moment.
    if (!idle)
        Place(clientState.shareButton, false, kShareButtonRect);
    if (!sharing) {
        Place(clientState.changeMonitorButton, false, kChangeMonitorButtonRect);
        Place(clientState.stopShareButton, false, kStopShareButtonRect);
    }
    if (idle)
        Place(clientState.shareButton, true, kShareButtonRect);
    if (sharing) {
        Place(clientState.changeMonitorButton, true, kChangeMonitorButtonRect);
        Place(clientState.stopShareButton, true, kStopShareButtonRect);
    }
    SetWindowTextW(
        window, Wide(StateTitle(role, clientState.connected, clientState.selectedMonitor)).c_str());
    // This is the Viewing case, where no button is left. The focus may sit on one just hidden, so
    // the window takes it and keeps receiving F11 and Escape.
    if (!idle && !sharing)
        SetFocus(window);
    InvalidateRect(window, nullptr, FALSE);
}

void ShowShareMenu(HWND owner, HWND anchor, bool changing) {
    // Refreshed just before copying, so the menu positions match the monitors present now. The
    // copy is then used throughout, so a later refresh cannot shift the ids.
    RefreshMonitorList();
    std::vector<MonitorInfo> list = CopyMonitorList();
    if (list.empty()) {
        MessageBoxW(owner, Wide(ui_text::kNoMonitors).c_str(), Wide(ui_text::kCaptionError).c_str(),
                    MB_OK | MB_ICONERROR);
        return;
    }
    HMENU menu = CreatePopupMenu();
    const int current = clientState.selectedMonitor;
    for (size_t i = 0; i < list.size(); ++i) {
        UINT flags = MF_STRING;
        if (changing && static_cast<int>(i) == current)
            flags |= MF_CHECKED;
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(kMenuIdBase + i),
                    Wide(list[i].name).c_str());
    }
    RECT at{};
    GetWindowRect(anchor, &at);
    // Without the owner in the foreground, the menu might not close when the user clicks
    // elsewhere.
    SetForegroundWindow(owner);
    // TPM_RETURNCMD returns the chosen id directly instead of sending WM_COMMAND; a dismissed menu
    // returns 0.
    const int result = static_cast<int>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.left,
                       at.bottom, 0, owner, nullptr));
    DestroyMenu(menu);
    // Ids run from kMenuIdBase upwards: with two monitors only kMenuIdBase and kMenuIdBase + 1
    // pass, giving index 0 or 1. A dismissal leaves the selection unchanged.
    if (result < kMenuIdBase || result >= kMenuIdBase + static_cast<int>(list.size()))
        return;

    clientState.selectedMonitor = result - kMenuIdBase;
    // The role may have changed while the menu was open; read it now.
    if (changing && clientState.role == ShareRole::Sharing) {
        ++clientState.shareGeneration;
        UpdateTitleAndButtons();
    } else {
        RequestShare();
    }
}

void ToggleFullScreen(HWND window) {
    if (!clientState.fullScreen) {
        // Style and placement are saved before either is changed; the other branch relies on both.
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
        // Moves and resizes nothing: SWP_FRAMECHANGED makes the system recompute the frame for the
        // restored style.
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        clientState.fullScreen = false;
    }
}
