// SPDX-License-Identifier: GPL-3.0-or-later
#include "TeacherControls.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "NoticeBoxes.h"
#include "ShareControls.h"
#include "ShareControlsModel.h"
#include "UiPlatform.h"
#include "UiTexts.h"
#include "core/ClassTeacher.h"
#include "core/ClientState.h"

namespace {

void* Window() {
    return clientState.mainWindow.load();
}

void Box(const std::string& text, BoxIcon icon) {
    uiPlatform().messageBox(Window(), text, ui_text::kCaptionTeacher, icon);
}

// Overwrites a secret in place, in a way the compiler keeps.
template <typename Bytes>
void Wipe(Bytes& bytes) {
    volatile auto* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    bytes.clear();
}

// The password goes out once, inside the lab's channel, and is wiped here
// as soon as it is written; it is never logged.
void LogIn() {
    std::string password;
    if (!uiPlatform().askPassword(Window(), ui_text::kTeacherLoginButton,
                                  ui_text::kTeacherLoginPrompt, password)) {
        Wipe(password);
        return;
    }
    std::vector<uint8_t> payload;
    if (password.size() <= kMaxTeacherLoginBytes) {
        payload = PackTeacherLogin(password);
        SendFrame(MessageType::TeacherLogin, payload.data(), static_cast<uint32_t>(payload.size()));
    }
    Wipe(password);
    Wipe(payload);
}

void SendCommand(TeacherCommandCode command, uint32_t sessionId = 0) {
    const std::vector<uint8_t> payload =
        PackTeacherCommand({static_cast<uint8_t>(command), sessionId});
    SendFrame(MessageType::TeacherCommand, payload.data(), static_cast<uint32_t>(payload.size()));
}

void AskSomeoneToPresent() {
    const std::vector<RosterEntry> roster = CopyClassView().roster;
    const std::vector<MenuEntry> entries = RosterMenuEntries(roster);
    if (entries.empty()) {
        Box(ui_text::kTeacherNoStudents, BoxIcon::Information);
        return;
    }
    const int pick =
        uiPlatform().trackPopupMenu(Window(), clientState.teacherPresentButton, entries) -
        kRosterMenuIdBase;
    if (pick >= 0 && static_cast<size_t>(pick) < roster.size())
        SendCommand(TeacherCommandCode::Invite, roster[static_cast<size_t>(pick)].id);
}

// The requests already put to the teacher; one that is answered leaves the
// set, so the same student asking again is asked about again.
std::set<uint32_t> promptedRequests;

// Puts each waiting request to the teacher in turn. A prompt runs its own
// event loop, in which more news may arrive: that news only adds to what
// this loop finds on its next round.
void PromptForRequests() {
    static bool prompting = false;
    if (prompting)
        return;
    prompting = true;
    for (;;) {
        const std::vector<RosterEntry> roster = CopyClassView().roster;
        std::set<uint32_t> asking;
        const RosterEntry* next = nullptr;
        for (const RosterEntry& e : roster) {
            if ((e.flags & kRosterAsking) == 0)
                continue;
            asking.insert(e.id);
            if (next == nullptr && promptedRequests.count(e.id) == 0)
                next = &e;
        }
        std::set<uint32_t> still;
        std::set_intersection(promptedRequests.begin(), promptedRequests.end(), asking.begin(),
                              asking.end(), std::inserter(still, still.begin()));
        promptedRequests = still;
        if (next == nullptr || !IsTeacher())
            break;
        const RosterEntry entry = *next;
        promptedRequests.insert(entry.id);
        const bool allow = uiPlatform().askYesNo(
            Window(), RosterLabel(entry) + ui_text::kTeacherAskSuffix, ui_text::kCaptionTeacher);
        SendCommand(allow ? TeacherCommandCode::Allow : TeacherCommandCode::Deny, entry.id);
    }
    prompting = false;
}

}  // namespace

void HandleTeacherCommand(int controlId) {
    switch (controlId) {
        case kTeacherLoginButtonId:
            LogIn();
            break;
        case kTeacherStopButtonId:
            SendCommand(TeacherCommandCode::StopShare);
            break;
        case kTeacherPresentButtonId:
            AskSomeoneToPresent();
            break;
        case kTeacherForceButtonId:
            SendCommand(TeacherCommandCode::FullScreen);
            break;
        case kTeacherReleaseButtonId:
            SendCommand(TeacherCommandCode::Release);
            break;
        default:
            break;
    }
}

void HandleTeacherNews() {
    const TeacherStateCode answer = TakeLoginAnswer();
    if (answer != TeacherStateCode::NoTeacher) {
        ShowNoticeBoxOnce(NoticeBox::TeacherLogin, [answer] {
            Box(answer == TeacherStateCode::TooManyTries ? ui_text::kTeacherTooManyTries
                                                         : ui_text::kTeacherWrongPassword,
                BoxIcon::Warning);
        });
    }
    const ShareNoticeReason ended = TakeEndedShareNotice();
    if (ended != ShareNoticeReason{}) {
        ShowNoticeBoxOnce(NoticeBox::ShareEnded, [ended] {
            Box(ended == ShareNoticeReason::TakenOver ? ui_text::kTeacherTookOver
                                                      : ui_text::kStoppedByTeacher,
                BoxIcon::Information);
        });
    }
    if (!IsTeacher())
        promptedRequests.clear();
    PromptForRequests();
}
