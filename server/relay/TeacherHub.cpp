// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/TeacherHub.h"

#include <algorithm>
#include <string>

#include "protocol/Protocol.h"
#include "protocol/TeacherMessages.h"
#include "relay/ConsoleLog.h"
#include "relay/LimitNotice.h"
#include "relay/ServerConfig.h"
#include "teacher/TeacherFiles.h"
#include "teacher/TeacherPassword.h"

namespace {

// Runs the teacher's part of the relay on state kept in hub.teacher and in each session's teacher,
// asking and invited flags, which the hub mutex guards. A right password turns a session into a
// teacher through HandleTeacherLogin and LogInTeacher. A share request goes through
// DecideByTeacherRules, which grants it by TakeOver, refuses it, parks it in asking, or leaves it
// to the caller. Parked requests are answered by RunCommand, or refused by ForgetTeacherSide once
// no teacher remains. NoteRosterToTeachers shows the teachers who is waiting.
constexpr uint8_t Type(MessageType type) {
    return static_cast<uint8_t>(type);
}

// The greeting, the policy and the login handler share this one test, so a session that is not
// offered a login can neither log in nor be held to the policy.
bool LoginOffered(const RelayHub& hub, const ClientSession& session) {
    return hub.teacher.offered && session.locked;
}

bool AnyTeacher(const RelayHub& hub) {
    return std::any_of(hub.sessions.begin(), hub.sessions.end(),
                       [](const auto& session) { return session->teacher; });
}

// The teacher as the console names one: "김선생 (PC-01)".
std::string TeacherLabel(const ClientSession& session) {
    return PeerLabel(session.names, session.peer);
}

// A student as the console names one: "PC-12 (학생)".
std::string StudentLabel(const ClientSession& session) {
    const PeerNames& names = session.names;
    if (!names.machine.empty() && !names.user.empty())
        return names.machine + " (" + names.user + ")";
    return PeerLabel(names, session.peer);
}

// Sends the policy in force, not the configured one, together with the full-screen flag, so a
// caller that changes either must do so before calling.
void SendState(const RelayHub& hub, ClientSession& session, TeacherStateCode state) {
    TeacherStateInfo info{static_cast<uint8_t>(state), static_cast<uint8_t>(PolicyInForce(hub)),
                          hub.teacher.forced};
    EnqueueNote(session, Type(MessageType::TeacherState), PackTeacherState(info));
}

void SendNotice(ClientSession& session, ShareNoticeReason reason) {
    EnqueueNote(session, Type(MessageType::ShareNotice),
                PackShareNotice(static_cast<uint8_t>(reason)));
}

void Refuse(ClientSession& session, ShareNoticeReason reason) {
    EnqueueControl(session, Type(MessageType::ShareDenied));
    SendNotice(session, reason);
}

void NoteMalformed(RelayHub& hub, const ClientSession& sender) {
    NoteLimit(hub.notices, LimitKind::TeacherMalformed, sender.peer,
              LimitNoticeText(LimitKind::TeacherMalformed, sender.peer), HubNow(hub));
}

// Hub mutex held. Ends whatever share runs (its presenter told why) and
// makes the session the presenter.
void TakeOver(RelayHub& hub, const std::shared_ptr<ClientSession>& session) {
    session->asking = false;
    // The old presenter is told while hub.presenter still names it. A session that already
    // presents keeps its share, since neither branch runs.
    if (hub.presenter && hub.presenter != session) {
        SendNotice(*hub.presenter, ShareNoticeReason::TakenOver);
        EndCurrentShare(hub);
    }
    if (!hub.presenter)
        GrantShare(hub, session);
}

std::shared_ptr<ClientSession> SessionById(const RelayHub& hub, uint32_t id) {
    for (const auto& session : hub.sessions) {
        if (session->id == id)
            return session;
    }
    return nullptr;
}

// Hub mutex held. Whether the try may run now; counts it. The sixth within
// a minute is refused, whatever the password, until the minute is over.
bool TakeTry(RelayHub& hub, const std::string& peer) {
    const int64_t now = HubNow(hub);
    auto& tries = hub.teacher.tries;
    // Drops the expired windows of all peers, which keeps the map small. erase returns the next
    // iterator, so the loop must not step again after it.
    for (auto it = tries.begin(); it != tries.end();) {
        it = now - it->second.startNs >= kLimitNoticeIntervalNs ? tries.erase(it) : std::next(it);
    }
    LoginTries& mine = tries[peer];
    if (mine.count == 0)
        mine.startNs = now;
    // A refused try is not counted and does not move startNs, so the wait has a fixed end: with a
    // first try at second 10 and the limit used up by second 20, tries are refused until second 70
    // and then start from a fresh count.
    if (mine.count >= kTeacherTriesPerMinute)
        return false;
    ++mine.count;
    return true;
}

// The password's bytes are overwritten before the memory goes back.
void Forget(std::string& password) {
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
}

}  // namespace

// A teacher may present without asking, so a waiting request and an unused invitation are dropped.
// The teacher flag is set before the roster goes out, or NoteRosterToTeachers would pass over the
// new teacher.
void LogInTeacher(RelayHub& hub, const std::shared_ptr<ClientSession>& sender) {
    sender->teacher = true;
    sender->asking = false;
    sender->invited = false;
    ConsoleLog("[선생님] " + TeacherLabel(*sender) + " 로그인\n");
    SendState(hub, *sender, TeacherStateCode::Teacher);
    NoteRosterToTeachers(hub);
}

namespace {

void StudentAction(const ClientSession& teacher, const ClientSession& student, const char* action) {
    ConsoleLog("[선생님] " + TeacherLabel(teacher) + ": " + StudentLabel(student) + " " + action +
               "\n");
}

void SetForced(RelayHub& hub, const ClientSession& teacher, bool forced) {
    ConsoleLog("[선생님] " + TeacherLabel(teacher) + ": " +
               (forced ? "모두 전체 화면" : "전체 화면 해제") + "\n");
    if (hub.teacher.forced == forced)
        return;
    // Stored before the loop because SendState reads it back for the teachers. ViewerRule goes to
    // every session, teachers included.
    hub.teacher.forced = forced;
    const std::vector<uint8_t> rule = PackViewerRule(forced ? kViewerRuleFullScreen : 0);
    for (const auto& session : hub.sessions) {
        EnqueueNote(*session, Type(MessageType::ViewerRule), rule);
        if (session->teacher)
            SendState(hub, *session, TeacherStateCode::Teacher);
    }
}

// Hub mutex held: one command of a logged-in teacher.
void RunCommand(RelayHub& hub, const std::shared_ptr<ClientSession>& teacher,
                const TeacherCommandInfo& command) {
    const auto code = static_cast<TeacherCommandCode>(command.command);
    if (code == TeacherCommandCode::FullScreen || code == TeacherCommandCode::Release) {
        SetForced(hub, *teacher, code == TeacherCommandCode::FullScreen);
        return;
    }
    if (code == TeacherCommandCode::StopShare) {
        if (!hub.presenter)
            return;
        StudentAction(*teacher, *hub.presenter, "공유 중지");
        // A teacher who stops their own share needs no notice about it. Log and notice come before
        // EndCurrentShare, while hub.presenter is still known to be set.
        if (hub.presenter != teacher)
            SendNotice(*hub.presenter, ShareNoticeReason::Stopped);
        EndCurrentShare(hub);
        return;
    }
    const auto student = SessionById(hub, command.session);
    if (!student || student->browser || student == hub.presenter)
        return;
    // An invitation starts no share: it sets a flag that DecideByTeacherRules uses up on the
    // student's next request, whatever the policy.
    if (code == TeacherCommandCode::Invite) {
        StudentAction(*teacher, *student, "발표 요청");
        student->invited = true;
        SendNotice(*student, ShareNoticeReason::Invited);
    } else if (code == TeacherCommandCode::Allow && student->asking) {
        // Only a request still waiting can be allowed or denied, so a second answer, such as one
        // from another teacher, changes nothing.
        StudentAction(*teacher, *student, "공유 허락");
        student->asking = false;
        TakeOver(hub, student);
    } else if (code == TeacherCommandCode::Deny && student->asking) {
        StudentAction(*teacher, *student, "공유 거절");
        student->asking = false;
        Refuse(*student, ShareNoticeReason::DeniedByTeacher);
        NoteRosterToTeachers(hub);
    }
}

}  // namespace

SharePolicy PolicyInForce(const RelayHub& hub) {
    return hub.teacher.offered ? hub.teacher.policy : SharePolicy::Anyone;
}

void GreetTeacherSide(RelayHub& hub, ClientSession& session) {
    if (LoginOffered(hub, session))
        SendState(hub, session, TeacherStateCode::LoginOffered);
    // SetForced reaches only the sessions present at that moment; a later one learns the rule
    // here, locked or not.
    if (hub.teacher.forced)
        EnqueueNote(session, Type(MessageType::ViewerRule), PackViewerRule(kViewerRuleFullScreen));
}

void ForgetTeacherSide(RelayHub& hub, ClientSession& session) {
    // The session must already be out of hub.sessions, or AnyTeacher would still count it and the
    // waiting students would get no refusal.
    if (session.teacher && !AnyTeacher(hub)) {
        for (const auto& other : hub.sessions) {
            if (other->asking) {
                other->asking = false;
                Refuse(*other, ShareNoticeReason::NoTeacher);
            }
        }
    }
    NoteRosterToTeachers(hub);
}

bool DecideByTeacherRules(RelayHub& hub, const std::shared_ptr<ClientSession>& sender) {
    if (!LoginOffered(hub, *sender))
        return false;
    // Teachers and invited students pass before the policy is looked at, and TakeOver ends
    // another's share for them. The invitation is spent by this one request.
    if (sender->teacher || sender->invited) {
        sender->invited = false;
        TakeOver(hub, sender);
        return true;
    }
    switch (PolicyInForce(hub)) {
        case SharePolicy::Anyone:
            return false;
        case SharePolicy::Teacher:
            Refuse(*sender, ShareNoticeReason::TeacherOnly);
            return true;
        case SharePolicy::Ask:
            break;
    }
    // With no teacher logged in nobody could answer, so the request is refused at once. A student
    // already waiting gets no second notice, yet the result is still true, which keeps the request
    // from going the open way.
    if (!AnyTeacher(hub)) {
        Refuse(*sender, ShareNoticeReason::NoTeacher);
    } else if (!sender->asking) {
        sender->asking = true;
        SendNotice(*sender, ShareNoticeReason::Waiting);
        ConsoleLog("[공유 요청] " + StudentLabel(*sender) + " - 선생님의 허락을 기다림\n");
        NoteRosterToTeachers(hub);
    }
    return true;
}

void HandleTeacherLogin(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                        PayloadBytes& payload) {
    std::string password;
    std::string line;
    const bool readable = UnpackTeacherLogin(payload.data(), payload.size(), password);
    // Overwritten before the first return, so no outcome below leaves the password in the payload.
    std::fill(payload.begin(), payload.end(), uint8_t{0});
    {
        std::lock_guard<std::mutex> lock(hub.mutex);
        if (!LoginOffered(hub, *sender)) {
            Forget(password);
            return;  // an open lab, or no password: nobody logs in here
        }
        if (!readable) {
            NoteMalformed(hub, *sender);
            return;
        }
        if (sender->teacher) {
            Forget(password);
            SendState(hub, *sender, TeacherStateCode::Teacher);
            return;
        }
        // The try is counted before the password is checked, so right and wrong ones use up the
        // same allowance.
        if (!TakeTry(hub, sender->peer)) {
            Forget(password);
            SendState(hub, *sender, TeacherStateCode::TooManyTries);
            NoteLimit(hub.notices, LimitKind::TeacherTries, sender->peer,
                      LimitNoticeText(LimitKind::TeacherTries, sender->peer), HubNow(hub));
            return;
        }
        // A copy, because the check below runs after the lock is released.
        line = hub.teacher.passwordLine;
    }
    const bool match = CheckTeacherPasswordLine(line, password) == PasswordCheck::Match;
    Forget(password);
    std::lock_guard<std::mutex> lock(hub.mutex);
    // The session may have left while the mutex was free, and must not become a teacher then.
    if (!sender->alive)
        return;
    if (match) {
        LogInTeacher(hub, sender);
    } else {
        SendState(hub, *sender, TeacherStateCode::WrongPassword);
    }
}

void HandleTeacherCommand(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                          const PayloadBytes& payload) {
    TeacherCommandInfo command;
    const bool readable = UnpackTeacherCommand(payload.data(), payload.size(), command);
    std::lock_guard<std::mutex> lock(hub.mutex);
    // Rank is judged before the payload, so a command from a session that is no teacher is noted
    // as such even when its bytes are malformed.
    if (!sender->teacher) {
        NoteLimit(hub.notices, LimitKind::TeacherCommand, sender->peer,
                  LimitNoticeText(LimitKind::TeacherCommand, sender->peer), HubNow(hub));
        return;
    }
    if (!readable) {
        NoteMalformed(hub, *sender);
        return;
    }
    RunCommand(hub, sender, command);
}

void NoteRosterToTeachers(RelayHub& hub) {
    if (!AnyTeacher(hub))
        return;
    std::vector<RosterEntry> roster;
    for (const auto& session : hub.sessions) {
        uint8_t flags = (session == hub.presenter ? kRosterPresenting : 0) |
                        (session->asking ? kRosterAsking : 0) |
                        (session->teacher ? kRosterTeacher : 0) |
                        (session->browser ? kRosterBrowser : 0);
        roster.push_back(RosterEntry{session->id, flags, session->names.user,
                                     session->names.machine, session->peer});
    }
    const std::vector<uint8_t> payload = PackClassRoster(roster);
    for (const auto& session : hub.sessions) {
        if (session->teacher)
            EnqueueLatestNote(*session, Type(MessageType::ClassRoster), payload);
    }
}

bool StartTeacherRules(RelayHub& hub, bool locked, SharePolicy policy,
                       const std::string& passwordPath) {
    std::string line;
    const bool present = ReadSmallFile(passwordPath, kMaxTeacherLineBytes, line);
    // ReadSmallFile fails for a missing file and for an unreadable one alike; only a missing one
    // may go on, as a server without a teacher password. On false hub.teacher is left untouched.
    if (!present && !NoFileAt(passwordPath)) {
        ConsoleLog("[오류] 선생님 비밀번호 파일을 읽지 못함 (" + passwordPath + ")\n");
        return false;
    }
    std::lock_guard<std::mutex> lock(hub.mutex);
    hub.teacher.offered = locked && present;
    hub.teacher.passwordLine = present ? line : std::string();
    hub.teacher.policy = policy;
    if (policy != SharePolicy::Anyone && !hub.teacher.offered) {
        // A missing file is named first even when the lab is open as well. The configured policy
        // stays stored; PolicyInForce makes the fallback, so Teacher without a file acts as
        // Anyone.
        const std::string why = !present ? "선생님 비밀번호(" + passwordPath + ")가 없어"
                                         : std::string("실습실이 잠겨 있지 않아");
        ConsoleLog("[설정] presenting = " + std::string(PolicyWord(policy)) + ": " + why +
                   " 누구나 발표할 수 있음 (anyone)\n");
    }
    return true;
}

std::string TeacherBannerLine(const RelayHub& hub) {
    if (!hub.teacher.offered)
        return "";
    return "   - 선생님 로그인: 켜짐 | 발표: " + std::string(PolicyWord(hub.teacher.policy)) + "\n";
}
