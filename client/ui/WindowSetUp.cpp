// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowSetUp.h"

#include "UiTexts.h"
#include "capture/MonitorList.h"

void AttachMainWindow(void* window, MakeButtonFunction makeButton, PostFunction post) {
    clientState.shareButton =
        makeButton(window, kShareButtonId, ui_text::kShareButton, kShareButtonRect, true);
    clientState.changeMonitorButton =
        makeButton(window, kChangeMonitorButtonId, ui_text::kChangeMonitorButton,
                   kChangeMonitorButtonRect, false);
    clientState.stopShareButton = makeButton(window, kStopShareButtonId, ui_text::kStopShareButton,
                                             kStopShareButtonRect, false);
    clientState.viewCodeButton =
        makeButton(window, kViewCodeButtonId, ui_text::kViewCodeButton, kViewCodeButtonRect, false);
    clientState.mainWindow = window;
    InstallPostFunction(post);
    RefreshMonitorList();
}
