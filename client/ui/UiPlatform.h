// SPDX-License-Identifier: GPL-3.0-or-later
// The few toolkit calls the shared window logic makes (message boxes, the
// popup menu, showing a button, the title, focus, repainting, leaving full
// screen) go through this table, whatever toolkit made the window, so a test
// can put a scripted stand-in in their place. Each toolkit defines the table's real functions
// (QtUiPlatform.cpp, win32/Win32UiPlatform.cpp).
#pragma once

#include <string>
#include <vector>

#include "WindowContent.h"

enum class BoxIcon { Information, Warning, Error };

// One line of a popup menu.
struct MenuEntry {
    int id = 0;  // what the menu returns when the line is chosen
    std::string text;
    bool checked = false;
};

struct UiPlatform {
    // A modal message box owned by owner; returns when the user closes it.
    void (*messageBox)(void* owner, const std::string& text, const std::string& caption,
                       BoxIcon icon);
    // Shows the entries in a popup menu under anchor (a button of owner) and
    // returns the chosen entry's id, 0 when the menu was dismissed.
    int (*trackPopupMenu)(void* owner, void* anchor, const std::vector<MenuEntry>& entries);
    // Shows button at where, or hides it.
    void (*placeButton)(void* button, bool shown, const ButtonRect& where);
    void (*setTitle)(void* window, const std::string& title);
    // Gives window the keyboard focus.
    void (*focusWindow)(void* window);
    // Asks for window to be painted again soon.
    void (*repaint)(void* window);
    // Brings window out of full screen (clientState.fullScreen is set).
    void (*leaveFullScreen)(void* window);
    // Puts window in full screen on its monitor (clientState.fullScreen is clear).
    void (*enterFullScreen)(void* window);
    // A modal dialog asking for a password, typed hidden; false when
    // cancelled. The caller wipes password when it has sent it.
    bool (*askPassword)(void* owner, const std::string& caption, const std::string& prompt,
                        std::string& password);
    // A modal yes/no question; true for yes.
    bool (*askYesNo)(void* owner, const std::string& text, const std::string& caption);
};

// The table in use; starts with the toolkit's real functions.
UiPlatform& uiPlatform();
// Puts the toolkit's real functions back.
void ResetUiPlatform();

// The toolkit's real functions, defined once per toolkit.
UiPlatform ToolkitUiPlatform();
