// SPDX-License-Identifier: GPL-3.0-or-later
// The UiPlatform table's functions in USER32.
#include <windows.h>

#include "UiPlatform.h"
#include "core/ClientState.h"
#include "win32/Win32Window.h"

namespace {

HWND Handle(void* handle) {
    return static_cast<HWND>(handle);
}

void ToolkitMessageBox(void* owner, const std::string& text, const std::string& caption,
                       BoxIcon icon) {
    UINT style = MB_ICONINFORMATION;
    if (icon == BoxIcon::Warning)
        style = MB_ICONWARNING;
    if (icon == BoxIcon::Error)
        style = MB_ICONERROR;
    MessageBoxW(Handle(owner), Wide(text).c_str(), Wide(caption).c_str(), MB_OK | style);
}

int ToolkitTrackPopupMenu(void* owner, void* anchor, const std::vector<MenuEntry>& entries) {
    HMENU menu = CreatePopupMenu();
    for (const MenuEntry& entry : entries) {
        UINT flags = MF_STRING | (entry.checked ? MF_CHECKED : 0u);
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(entry.id), Wide(entry.text).c_str());
    }
    RECT at{};
    GetWindowRect(Handle(anchor), &at);
    SetForegroundWindow(Handle(owner));
    const int result = static_cast<int>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, at.left,
                       at.bottom, 0, Handle(owner), nullptr));
    DestroyMenu(menu);
    return result;
}

void ToolkitPlaceButton(void* button, bool shown, const ButtonRect& r) {
    ShowWindow(Handle(button), shown ? SW_SHOW : SW_HIDE);
    if (shown)
        MoveWindow(Handle(button), r.x, r.y, r.width, r.height, TRUE);
}

void ToolkitSetTitle(void* window, const std::string& title) {
    SetWindowTextW(Handle(window), Wide(title).c_str());
}

void ToolkitFocusWindow(void* window) {
    SetFocus(Handle(window));
}

void ToolkitRepaint(void* window) {
    InvalidateRect(Handle(window), nullptr, FALSE);
}

// Called only while full screen is on (ShareControls.cpp decides).
void ToolkitLeaveFullScreen(void* window) {
    ToggleFullScreen(Handle(window));
}

// Called only while full screen is off.
void ToolkitEnterFullScreen(void* window) {
    ToggleFullScreen(Handle(window));
}

bool ToolkitAskPassword(void* owner, const std::string& caption, const std::string& prompt,
                        std::string& password) {
    return AskPasswordDialog(Handle(owner), caption, prompt, password);
}

bool ToolkitAskYesNo(void* owner, const std::string& text, const std::string& caption) {
    return MessageBoxW(Handle(owner), Wide(text).c_str(), Wide(caption).c_str(),
                       MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

UiPlatform ToolkitUiPlatform() {
    return {ToolkitMessageBox,      ToolkitTrackPopupMenu,  ToolkitPlaceButton,
            ToolkitSetTitle,        ToolkitFocusWindow,     ToolkitRepaint,
            ToolkitLeaveFullScreen, ToolkitEnterFullScreen, ToolkitAskPassword,
            ToolkitAskYesNo};
}
