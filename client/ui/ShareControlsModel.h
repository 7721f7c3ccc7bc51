// SPDX-License-Identifier: GPL-3.0-or-later
// What the share controls show, whatever toolkit draws them: which buttons
// stand where and the title for a role, and the lines of the share menu.
#pragma once

#include <string>
#include <vector>

#include "UiPlatform.h"
#include "WindowContent.h"
#include "capture/MonitorList.h"
#include "core/ClientState.h"

struct ButtonView {
    bool shown = false;
    ButtonRect rect{};
};

struct ControlsView {
    ButtonView share, changeMonitor, stopShare, viewCode;
    std::string title;
    // Viewing has no buttons: the window itself takes the keys.
    bool focusWindow = false;
};

// viewCode: a locked lab's browser code, which a presenter's title shows
// beside the button for a new one; empty in an open lab.
ControlsView ShareControlsView(ShareRole role, bool connected, int selectedMonitor,
                               const std::string& viewCode = "");

// One line per monitor; while changing, the current one is checked.
std::vector<MenuEntry> ShareMenuEntries(const std::vector<MonitorInfo>& monitors, bool changing,
                                        int current);
