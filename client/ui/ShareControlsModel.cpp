// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShareControlsModel.h"

#include "UiTexts.h"

ControlsView ShareControlsView(ShareRole role, bool connected, int selectedMonitor,
                               const std::string& viewCode) {
    const bool idle = role == ShareRole::Idle, sharing = role == ShareRole::Sharing;
    ControlsView view;
    view.share = {idle, kShareButtonRect};
    view.changeMonitor = {sharing, kChangeMonitorButtonRect};
    view.stopShare = {sharing, kStopShareButtonRect};
    view.viewCode = {sharing && !viewCode.empty(), kViewCodeButtonRect};
    view.title = StateTitle(role, connected, selectedMonitor);
    if (view.viewCode.shown)
        view.title += ui_text::kViewCodePrefix + viewCode;
    view.focusWindow = !idle && !sharing;
    return view;
}

std::vector<MenuEntry> ShareMenuEntries(const std::vector<MonitorInfo>& monitors, bool changing,
                                        int current) {
    std::vector<MenuEntry> entries;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const int index = static_cast<int>(i);
        entries.push_back({kMenuIdBase + index, monitors[i].name, changing && index == current});
    }
    return entries;
}
