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
    ButtonView share, changeMonitor, stopShare;
    std::string title;
    // Viewing has no buttons: the window itself takes the keys.
    bool focusWindow = false;
};

ControlsView ShareControlsView(ShareRole role, bool connected, int selectedMonitor);

// One line per monitor; while changing, the current one is checked.
std::vector<MenuEntry> ShareMenuEntries(const std::vector<MonitorInfo>& monitors, bool changing,
                                        int current);
