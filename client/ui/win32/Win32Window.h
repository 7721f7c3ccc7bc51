// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on Windows, in USER32 and GDI: the window procedure, its
// painting and full screen; the share controls are the shared ones
// (ShareControls.h), drawn through the UiPlatform table. The
// texts, layout and geometry are the ones the Qt window uses
// (WindowContent.h).
#pragma once

#include <windows.h>

#include <string>

inline constexpr wchar_t kWindowClassName[] = L"VantrelClientV2Class";

// UTF-8 to UTF-16, for every text handed to the system.
std::wstring Wide(const std::string& text);

// Registers the class and creates the main window (WM_CREATE makes the
// buttons, reads the monitors, sets the title); null when it fails.
HWND CreateMainWindow(HINSTANCE instance);

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The main window's keyboard, for the message loop: Tab between the
// buttons, Enter and Space press the focused one, F11 and Esc go to the
// window wherever the focus is. True when msg was handled (it is then
// neither translated nor dispatched).
bool HandleWindowKeys(MSG* msg);

// The face of every text the window draws or its buttons show.
inline constexpr wchar_t kWindowFontFace[] = L"맑은 고딕";
// A font of that face in the Korean character set.
HFONT CreateWindowFont(int cellHeight, int weight);

// Draws the whole client area into an off-screen bitmap and copies it to dc.
void PaintMainWindow(HWND window, HDC dc);

void ToggleFullScreen(HWND window);

// The teacher's password, typed hidden in a small modal dialog; false when
// cancelled or empty.
bool AskPasswordDialog(HWND owner, const std::string& caption, const std::string& prompt,
                       std::string& password);

// True when another Client runs in this user session: its window has been
// brought to the front and this start should end. Otherwise this process
// now holds the session's claim.
bool RaiseRunningWindow();

// Process-wide DPI awareness: per-monitor (v2); false when the system
// refused it and the older system-wide awareness was set instead.
bool MakeDpiAware();
