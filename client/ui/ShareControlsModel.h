// SPDX-License-Identifier: GPL-3.0-or-later
// What the share controls show, whatever toolkit draws them: which buttons
// stand where and the title for a role, and the lines of the share menu.
#pragma once

#include <string>
#include <vector>

#include "UiPlatform.h"
#include "WindowContent.h"
#include "capture/MonitorList.h"
#include "core/ClassTeacher.h"
#include "core/ClientState.h"

struct ButtonView {
    bool shown = false;
    ButtonRect rect{};
};

struct ControlsView {
    ButtonView share, changeMonitor, stopShare, viewCode;
    ButtonView teacherLogin, teacherStop, teacherPresent, teacherForce, teacherRelease;
    std::string title;
    // Viewing has no buttons: the window itself takes the keys.
    bool focusWindow = false;
};

// viewCode: a locked lab's browser code, which a presenter's title shows
// beside the button for a new one; empty in an open lab. classView: what
// the server said of the teacher; locked: the connection is a locked lab's
// (an open lab never offers the login, whatever a server says).
ControlsView ShareControlsView(ShareRole role, bool connected, int selectedMonitor,
                               const std::string& viewCode = "", const ClassView& classView = {},
                               bool locked = false);

// The teacher's rule holds this window in full screen: a viewer, not the
// teacher, while "모두 전체 화면" holds. The user's keys and double-click
// then leave it as it is.
bool FullScreenRuleHolds(ShareRole role, const ClassView& classView);

// The lines of the teacher's menu of machines that may be asked to
// present: every client but teachers and browsers, "PC-12 (학생 이름)".
std::vector<MenuEntry> RosterMenuEntries(const std::vector<RosterEntry>& roster);

// "PC-12 (학생 이름)": machine and user, only the one known, or the address.
std::string RosterLabel(const RosterEntry& entry);

// One line per monitor; while changing, the current one is checked.
std::vector<MenuEntry> ShareMenuEntries(const std::vector<MonitorInfo>& monitors, bool changing,
                                        int current);
