// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClassTeacher.h"

#include <mutex>

#include "core/ClientLog.h"
#include "core/ClientState.h"

namespace {

struct Class {
    std::mutex mutex;
    ClassView view;
    ShareNoticeReason denialReason{};
    bool denialAwaitingNotice = false;
    ShareNoticeReason endedNotice{};
    TeacherStateCode loginAnswer = TeacherStateCode::NoTeacher;
};

Class& Current() {
    static Class c;
    return c;
}

template <typename Change>
void Update(Change change) {
    Class& c = Current();
    std::lock_guard<std::mutex> lock(c.mutex);
    change(c);
}

void TakeTeacherState(const std::vector<uint8_t>& payload) {
    TeacherStateInfo info;
    // Codes this client does not know are passed by like a broken payload.
    if (!UnpackTeacherState(payload.data(), payload.size(), info) || info.state > 4 ||
        info.policy > 2)
        return;
    const TeacherStatus m{static_cast<TeacherStateCode>(info.state),
                          static_cast<SharePolicy>(info.policy), info.forced};
    Update([&](Class& c) {
        c.view.teacher = m;
        if (m.state == TeacherStateCode::WrongPassword || m.state == TeacherStateCode::TooManyTries)
            c.loginAnswer = m.state;
        if (m.state != TeacherStateCode::Teacher)
            c.view.roster.clear();
    });
    LogPrintf("Network: teacher state %d", static_cast<int>(m.state));
    PostToMainWindow(WM_APP_TEACHER_NEWS);
}

void TakeRoster(const std::vector<uint8_t>& payload) {
    std::vector<RosterEntry> roster;
    if (!UnpackClassRoster(payload.data(), payload.size(), roster))
        return;
    Update([&](Class& c) { c.view.roster = std::move(roster); });
    PostToMainWindow(WM_APP_TEACHER_NEWS);
}

void TakeShareNotice(const std::vector<uint8_t>& payload) {
    uint8_t code = 0;
    if (!UnpackShareNotice(payload.data(), payload.size(), code) || code < 1 || code > 7)
        return;
    const auto reason = static_cast<ShareNoticeReason>(code);
    LogPrintf("Network: share notice %d", static_cast<int>(reason));
    int post = WM_APP_STATE_CHANGED;
    switch (reason) {
        case ShareNoticeReason::Waiting:
            Update([](Class& c) { c.view.waitingForTeacher = true; });
            break;
        case ShareNoticeReason::NoTeacher:
        case ShareNoticeReason::DeniedByTeacher:
        case ShareNoticeReason::TeacherOnly:
            Update([&](Class& c) {
                c.view.waitingForTeacher = false;
                c.denialReason = reason;
                // Behind the refusal: its box shows now, with this reason.
                if (c.denialAwaitingNotice)
                    post = WM_APP_SHARE_DENIED;
                c.denialAwaitingNotice = false;
            });
            break;
        case ShareNoticeReason::Stopped:
        case ShareNoticeReason::TakenOver:
            Update([&](Class& c) { c.endedNotice = reason; });
            post = WM_APP_TEACHER_NEWS;
            break;
        case ShareNoticeReason::Invited:
            // As if the user had picked the selected monitor: the server
            // grants it because it invited us, and the capture starts as
            // for any grant.
            if (!clientState.mediaPlatformMissing && clientState.role != ShareRole::Sharing)
                RequestShare();
            return;
    }
    PostToMainWindow(post);
}

void TakeViewerRule(const std::vector<uint8_t>& payload) {
    uint8_t flags = 0;
    if (!UnpackViewerRule(payload.data(), payload.size(), flags))
        return;
    const bool forced = (flags & kViewerRuleFullScreen) != 0;
    Update([&](Class& c) { c.view.viewersForced = forced; });
    LogPrintf("Network: viewers forced to full screen %s", forced ? "on" : "off");
    PostToMainWindow(WM_APP_STATE_CHANGED);
}

}  // namespace

ClassView CopyClassView() {
    ClassView copy;
    Update([&](Class& c) { copy = c.view; });
    return copy;
}

bool IsTeacher() {
    bool teacher = false;
    Update([&](Class& c) { teacher = c.view.teacher.state == TeacherStateCode::Teacher; });
    return teacher;
}

void ResetClassView() {
    Update([](Class& c) {
        c.view = ClassView{};
        c.denialReason = {};
        c.denialAwaitingNotice = false;
        c.endedNotice = {};
        c.loginAnswer = TeacherStateCode::NoTeacher;
    });
}

bool HandleTeacherMessage(uint8_t type, const std::vector<uint8_t>& payload) {
    switch (static_cast<MessageType>(type)) {
        case MessageType::TeacherState:
            TakeTeacherState(payload);
            return true;
        case MessageType::ClassRoster:
            TakeRoster(payload);
            return true;
        case MessageType::ShareNotice:
            TakeShareNotice(payload);
            return true;
        case MessageType::ViewerRule:
            TakeViewerRule(payload);
            return true;
        default:
            return false;
    }
}

void NoteShareDenied() {
    bool postNow = true;
    Update([&](Class& c) {
        c.view.waitingForTeacher = false;
        // A reason already here came first; else one may follow.
        if (c.denialReason == ShareNoticeReason{} &&
            c.view.teacher.state != TeacherStateCode::NoTeacher) {
            c.denialAwaitingNotice = true;
            postNow = false;
        }
    });
    if (postNow)
        PostToMainWindow(WM_APP_SHARE_DENIED);
}

void NoteMessageBeforeNotice() {
    bool post = false;
    Update([&](Class& c) {
        post = c.denialAwaitingNotice;
        c.denialAwaitingNotice = false;
    });
    if (post)
        PostToMainWindow(WM_APP_SHARE_DENIED);
}

void NoteShareGranted() {
    Update([](Class& c) {
        c.view.waitingForTeacher = false;
        c.denialReason = {};
        c.denialAwaitingNotice = false;
    });
}

ShareNoticeReason TakeDenialReason() {
    ShareNoticeReason r{};
    Update([&](Class& c) { std::swap(r, c.denialReason); });
    return r;
}

ShareNoticeReason TakeEndedShareNotice() {
    ShareNoticeReason r{};
    Update([&](Class& c) { std::swap(r, c.endedNotice); });
    return r;
}

TeacherStateCode TakeLoginAnswer() {
    TeacherStateCode r = TeacherStateCode::NoTeacher;
    Update([&](Class& c) { std::swap(r, c.loginAnswer); });
    return r;
}
