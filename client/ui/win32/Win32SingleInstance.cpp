// SPDX-License-Identifier: GPL-3.0-or-later
// One Client window per user session: a named mutex in the session's own
// namespace ("Local\"), so every user of a terminal server keeps a window
// of their own, and a later start brings the running window to the front.
#include <windows.h>

#include "win32/Win32Window.h"

namespace {

constexpr wchar_t kSessionMutexName[] = L"Local\\VantrelClientV2Window";
// The first start may still be making its window.
constexpr int kFindWindowTries = 50;
constexpr DWORD kFindWindowPauseMs = 100;

void BringToFront(HWND window) {
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

}  // namespace

bool RaiseRunningWindow() {
    // Kept for the life of the process: holding it is the claim.
    static HANDLE claim = nullptr;
    claim = CreateMutexW(nullptr, FALSE, kSessionMutexName);
    if (claim == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    CloseHandle(claim);
    claim = nullptr;
    for (int i = 0; i < kFindWindowTries; ++i) {
        if (HWND running = FindWindowW(kWindowClassName, nullptr)) {
            BringToFront(running);
            return true;
        }
        Sleep(kFindWindowPauseMs);
    }
    return true;
}
