// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShareControls.h"

#include <vector>

#include "NoticeBoxes.h"
#include "ShareControlsModel.h"
#include "ShareMenuPick.h"
#include "TeacherControls.h"
#include "UiPlatform.h"
#include "UiTexts.h"
#include "capture/MonitorList.h"
#include "core/ClassTeacher.h"
#include "core/ClientState.h"

namespace {

// Turns the client's shared state into the buttons and title on screen, and turns clicks and
// posted messages into server frames, menus and boxes. A click enters through HandleCommand, a
// worker thread's message through HandleAppMessage. Stopping a share just sends a frame; the
// buttons follow later, when a message leads to UpdateTitleAndButtons. That function works out the
// whole view afresh from clientState, so it may be called at any time and repeatedly. The role
// last drawn is remembered between calls, to notice the moment viewing ends.
void* Window() {
    return clientState.mainWindow.load();
}

void Box(const std::string& text, const char* caption, BoxIcon icon) {
    uiPlatform().messageBox(Window(), text, caption, icon);
}

// The role the controls were last drawn for; window thread only.
ShareRole shownRole = ShareRole::Idle;

// A viewer's full screen belongs to the picture: when the viewing ends the
// window comes back to its normal frame. Full screen entered in another
// role stays.
void LeaveFullScreenWhenViewingEnds(void* window) {
    // One read serves both the comparison and the stored value, so a role change in between is
    // still noticed on the next call.
    const ShareRole role = clientState.role;
    const bool viewingEnded = shownRole == ShareRole::Viewing && role != ShareRole::Viewing;
    // Stored before the full screen test so the end of viewing counts once: Viewing to Idle gives
    // true on this call, Idle to Idle false on the next.
    shownRole = role;
    if (viewingEnded && clientState.fullScreen)
        uiPlatform().leaveFullScreen(window);
}

// The teacher's rule puts a viewer in full screen and, released, brings it
// back to the window it had; full screen the user chose stays the user's.
void ApplyFullScreenRule(void* window, const ClassView& classView) {
    const bool holds = FullScreenRuleHolds(clientState.role, classView);
    if (holds && !clientState.fullScreen) {
        uiPlatform().enterFullScreen(window);
        // Set only when the rule itself entered full screen. A user already there keeps the flag
        // clear, so the release below does not touch that window.
        clientState.fullScreenByRule = true;
    } else if (!holds && clientState.fullScreenByRule) {
        // The window may be out of full screen already. The flag is cleared either way; left set,
        // it would make a later full screen of the user's own look like the rule's and end it.
        if (clientState.fullScreen)
            uiPlatform().leaveFullScreen(window);
        clientState.fullScreenByRule = false;
    }
}

const char* DenialText(ShareNoticeReason reason) {
    switch (reason) {
        case ShareNoticeReason::NoTeacher:
            return ui_text::kDeniedNoTeacher;
        case ShareNoticeReason::DeniedByTeacher:
            return ui_text::kDeniedByTeacher;
        case ShareNoticeReason::TeacherOnly:
            return ui_text::kDeniedTeacherOnly;
        // Other reasons get the text that someone else is already sharing.
        default:
            return ui_text::kShareDenied;
    }
}

}  // namespace

void UpdateTitleAndButtons() {
    void* window = Window();
    if (window == nullptr)
        return;
    LeaveFullScreenWhenViewingEnds(window);
    // One copy serves the rule and the buttons, so both are decided from the same news.
    const ClassView classView = CopyClassView();
    ApplyFullScreenRule(window, classView);
    const ControlsView view =
        ShareControlsView(clientState.role, clientState.connected, clientState.selectedMonitor,
                          CopyViewCode(), classView, clientState.lab.mode == LabMode::Locked);
    const UiPlatform& ui = uiPlatform();
    struct Button {
        void* handle;
        // A reference into the local view above, which must outlive the array.
        const ButtonView& view;
    };
    const Button buttons[] = {{clientState.shareButton, view.share},
                              {clientState.changeMonitorButton, view.changeMonitor},
                              {clientState.stopShareButton, view.stopShare},
                              {clientState.viewCodeButton, view.viewCode},
                              {clientState.teacherLoginButton, view.teacherLogin},
                              {clientState.teacherStopButton, view.teacherStop},
                              {clientState.teacherPresentButton, view.teacherPresent},
                              {clientState.teacherForceButton, view.teacherForce},
                              {clientState.teacherReleaseButton, view.teacherRelease}};
    // Hide before showing so two buttons never overlap for a moment.
    for (const Button& b : buttons) {
        // The force and release buttons share one rectangle, so when one replaces the other, the
        // old one has to go first. Null handles are skipped in both passes.
        if (!b.view.shown && b.handle != nullptr)
            ui.placeButton(b.handle, false, b.view.rect);
    }
    for (const Button& b : buttons) {
        if (b.view.shown && b.handle != nullptr)
            ui.placeButton(b.handle, true, b.view.rect);
    }
    ui.setTitle(window, view.title);
    if (view.focusWindow)
        ui.focusWindow(window);
    ui.repaint(window);
}

void ShowShareMenu(void* owner, void* anchor, bool changing) {
    RefreshMonitorList();
    // The menu ids are indexes into this copy, and its size bounds the pick below, so the two
    // agree even if the shared list is refreshed while the menu is open.
    std::vector<MonitorInfo> list = CopyMonitorList();
    if (list.empty()) {
        Box(ui_text::kNoMonitors, ui_text::kCaptionError, BoxIcon::Error);
        return;
    }
    std::vector<MenuEntry> entries = ShareMenuEntries(list, changing, clientState.selectedMonitor);
    int result = uiPlatform().trackPopupMenu(owner, anchor, entries);
    // A switch keeps the role at Sharing, but the title depends on selectedMonitor, so it is
    // redrawn here. A new request gets no redraw at this point.
    if (ApplyShareMenuPick(result, list.size(), changing) == MenuPick::Switched)
        UpdateTitleAndButtons();
}

void HandleCommand(int controlId) {
    void* window = Window();
    if (controlId == kShareButtonId) {
        // Tested before the connection, since connecting would not help a machine without the
        // codec.
        if (clientState.mediaPlatformMissing) {
            Box(ui_text::kMediaFeaturePackNeeded, ui_text::kCaptionShareFailed, BoxIcon::Warning);
        } else if (!clientState.connected) {
            Box(ui_text::kNotConnected, ui_text::kCaptionNotice, BoxIcon::Information);
        } else {
            ShowShareMenu(window, clientState.shareButton, false);
        }
    } else if (controlId == kChangeMonitorButtonId) {
        // If the share ends while this menu is open, ApplyShareMenuPick turns the pick into a new
        // share request.
        ShowShareMenu(window, clientState.changeMonitorButton, true);
    } else if (controlId == kStopShareButtonId) {
        // The role changes only when the server answers with ShareIdle.
        SendFrame(MessageType::ShareStop);
    } else if (controlId == kViewCodeButtonId) {
        // The new code comes back as ViewCode, which redraws the title.
        SendFrame(MessageType::ViewCodeRenew);
    } else {
        HandleTeacherCommand(controlId);
    }
    // A click can leave the focus on the button; giving it back lets the window receive the keys
    // again.
    if (window != nullptr)
        uiPlatform().focusWindow(window);
}

void HandleAppMessage(int message) {
    void* window = Window();
    // Returning here also leaves a waiting denial reason or teacher news untaken.
    if (window == nullptr)
        return;
    switch (message) {
        // A new picture changes neither buttons nor title, so a repaint is enough.
        case WM_APP_FRAME_READY:
            uiPlatform().repaint(window);
            break;
        case WM_APP_STATE_CHANGED:
            UpdateTitleAndButtons();
            break;
        case WM_APP_SHARE_DENIED:
            ShowNoticeBoxOnce(NoticeBox::ShareDenied, [] {
                Box(DenialText(TakeDenialReason()), ui_text::kCaptionNotice, BoxIcon::Information);
            });
            UpdateTitleAndButtons();  // no longer waiting
            break;
        case WM_APP_CAPTURE_FAILED:
            ShowNoticeBoxOnce(NoticeBox::CaptureFailed, [] {
                Box(CaptureFailedText(), ui_text::kCaptionShareFailed, BoxIcon::Warning);
            });
            break;
        case WM_APP_TEACHER_NEWS:
            // Redrawn first because HandleTeacherNews can open modal prompts, and the buttons
            // behind them should already match the new state.
            UpdateTitleAndButtons();
            HandleTeacherNews();
            break;
        default:
            break;
    }
}

// The same test as in ApplyFullScreenRule, on a fresh copy, so the toggling keys and the rule
// cannot disagree about what holds the window.
bool FullScreenHeldByTeacher() {
    return FullScreenRuleHolds(clientState.role, CopyClassView());
}
