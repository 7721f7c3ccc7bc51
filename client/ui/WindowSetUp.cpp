// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowSetUp.h"

#include "UiTexts.h"
#include "capture/MonitorList.h"

// Creates the buttons through the toolkit's callback and records their handles, then the window
// and the post function, in the shared clientState and its posting hook. Just the share button
// starts visible; the others are made hidden, and showing them is left to later code. The order
// matters: buttons and window are stored before posting is switched on.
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
    clientState.teacherLoginButton =
        makeButton(window, kTeacherLoginButtonId, ui_text::kTeacherLoginButton,
                   kTeacherLoginButtonRect, false);
    clientState.teacherStopButton = makeButton(
        window, kTeacherStopButtonId, ui_text::kTeacherStopButton, kTeacherStopButtonRect, false);
    clientState.teacherPresentButton =
        makeButton(window, kTeacherPresentButtonId, ui_text::kTeacherPresentButton,
                   kTeacherPresentButtonRect, false);
    // This button and the release button below get the same rectangle, so showing both at once
    // would stack them.
    clientState.teacherForceButton =
        makeButton(window, kTeacherForceButtonId, ui_text::kTeacherForceButton,
                   kTeacherFullScreenButtonRect, false);
    clientState.teacherReleaseButton =
        makeButton(window, kTeacherReleaseButtonId, ui_text::kTeacherReleaseButton,
                   kTeacherFullScreenButtonRect, false);
    clientState.mainWindow = window;
    // From here on other threads can post to the window, so the handles above have to be in place
    // already.
    InstallPostFunction(post);
    RefreshMonitorList();
}
