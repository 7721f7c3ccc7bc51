// The few toolkit calls that block on the user (message boxes, the popup
// menu) go through this table so a test can put a scripted stand-in in
// their place; fonts are made here too.
#pragma once

#include <QFont>
#include <string>

class QMenu;
class QPoint;
class QWidget;

enum class BoxIcon { Information, Warning, Error };

struct UiPlatform {
    // A modal message box owned by owner; returns when the user closes it.
    void (*messageBox)(QWidget* owner, const std::string& text, const std::string& caption,
                       BoxIcon icon);
    // Shows menu with its top-left corner at the global position at and
    // returns the command id stored in the chosen action's data, 0 when the
    // menu was dismissed.
    int (*trackPopupMenu)(QMenu& menu, const QPoint& at);
};

// The table in use; starts with the real toolkit functions.
UiPlatform& uiPlatform();
// Puts the real toolkit functions back.
void ResetUiPlatform();

// The window's font: the Windows face first, then the Korean faces a Linux
// machine has, at a character cell height (ascent + descent) of cellHeight
// pixels.
QFont MakeUiFont(int cellHeight, int weight);
