// SPDX-License-Identifier: GPL-3.0-or-later
// The UiPlatform table's functions in Qt Widgets.
#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "FullScreen.h"
#include "UiFont.h"
#include "UiPlatform.h"
#include "UiTexts.h"
#include "core/ClientState.h"

namespace {

// Carries out the toolkit-neutral window operations with Qt widgets, which callers hold as untyped
// handles and Widget turns back into QWidget pointers. ToolkitUiPlatform hands the functions out
// as one table. The boxes, the menu and the password dialog run their own event loop and return
// only when the user has closed them, so posted messages can be handled in the middle of such a
// call; the other functions change a widget and return.
QWidget* Widget(void* handle) {
    return static_cast<QWidget*>(handle);
}

void ToolkitMessageBox(void* owner, const std::string& text, const std::string& caption,
                       BoxIcon icon) {
    QMessageBox::Icon boxIcon = QMessageBox::Information;
    if (icon == BoxIcon::Warning)
        boxIcon = QMessageBox::Warning;
    if (icon == BoxIcon::Error)
        boxIcon = QMessageBox::Critical;
    // The box lives on the stack, which works because exec returns only after it is closed.
    QMessageBox box(boxIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, Widget(owner));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// Returns the id of the chosen entry, or 0 when the menu is dismissed, so an entry with id 0 could
// not be told from no choice.
int ToolkitTrackPopupMenu(void* owner, void* anchor, const std::vector<MenuEntry>& entries) {
    QMenu menu(Widget(owner));
    menu.setFont(MakeUiFont(kButtonFontCellHeight, kButtonFontWeight));
    for (const MenuEntry& entry : entries) {
        QAction* item = menu.addAction(QString::fromStdString(entry.text));
        item->setData(entry.id);
        // Only the checked entry is made checkable; the others stay plain items.
        if (entry.checked) {
            item->setCheckable(true);
            item->setChecked(true);
        }
    }
    QWidget* below = Widget(anchor);
    // The anchor's lower left corner in screen coordinates: for a button 30 high, its point (0,
    // 30), so the menu opens just beneath it.
    QPoint at = below->mapToGlobal(QPoint(0, below->height()));
    Widget(owner)->activateWindow();
    QAction* chosen = menu.exec(at);
    return chosen != nullptr ? chosen->data().toInt() : 0;
}

void ToolkitPlaceButton(void* button, bool shown, const ButtonRect& r) {
    QWidget* w = Widget(button);
    if (shown) {
        // Placed before it is shown, so a hidden button does not appear at its old position first.
        w->setGeometry(r.x, r.y, r.width, r.height);
        w->show();
    } else {
        w->hide();
    }
}

void ToolkitSetTitle(void* window, const std::string& title) {
    Widget(window)->setWindowTitle(QString::fromStdString(title));
}

void ToolkitFocusWindow(void* window) {
    // Takes the focus off a button, so that the next Space or Enter does not press it.
    Widget(window)->setFocus(Qt::OtherFocusReason);
}

void ToolkitRepaint(void* window) {
    // update only schedules a paint; several calls before the event loop runs end in one.
    Widget(window)->update();
}

// Called only while full screen is on (ShareControls.cpp decides).
void ToolkitLeaveFullScreen(void* window) {
    ToggleFullScreen(Widget(window));
}

// Called only while full screen is off.
void ToolkitEnterFullScreen(void* window) {
    ToggleFullScreen(Widget(window));
}

// On cancel password is left untouched; an empty entry that is accepted still returns true.
bool ToolkitAskPassword(void* owner, const std::string& caption, const std::string& prompt,
                        std::string& password) {
    QInputDialog dialog(Widget(owner));
    dialog.setWindowTitle(QString::fromStdString(caption));
    dialog.setLabelText(QString::fromStdString(prompt));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QString typed = dialog.textValue();
    password = typed.toStdString();
    // The dialog's own copies go with it; this one is overwritten now.
    typed.fill(QChar(0));
    return true;
}

bool ToolkitAskYesNo(void* owner, const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                    Widget(owner));
    box.button(QMessageBox::Yes)->setText(QString::fromUtf8(ui_text::kTeacherAllow));
    box.button(QMessageBox::No)->setText(QString::fromUtf8(ui_text::kTeacherDeny));
    // Enter allows, while Escape or closing the box counts as No, so dismissing the question never
    // grants anything.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

UiPlatform ToolkitUiPlatform() {
    // Filled by position, so the order must match the fields of UiPlatform. The focus, repaint and
    // two full-screen functions share one signature: swapping them would still compile.
    return {ToolkitMessageBox,      ToolkitTrackPopupMenu,  ToolkitPlaceButton,
            ToolkitSetTitle,        ToolkitFocusWindow,     ToolkitRepaint,
            ToolkitLeaveFullScreen, ToolkitEnterFullScreen, ToolkitAskPassword,
            ToolkitAskYesNo};
}
