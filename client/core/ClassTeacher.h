// SPDX-License-Identifier: GPL-3.0-or-later
// What the server said of the teacher's role on this connection (types
// 15, 17, 18, 19): written by the network thread, read by the window. Its
// own mutex, held only to copy. Everything starts over with each connection.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/TeacherMessages.h"

// The last TeacherState, read into its codes.
struct TeacherStatus {
    TeacherStateCode state = TeacherStateCode::NoTeacher;
    SharePolicy policy = SharePolicy::Anyone;
    bool forced = false;  // "모두 전체 화면" holds
};

struct ClassView {
    TeacherStatus teacher;            // NoTeacher before any TeacherState
    bool viewersForced = false;       // the last ViewerRule: every viewer full screen
    bool waitingForTeacher = false;   // our request waits for the teacher's answer
    std::vector<RosterEntry> roster;  // the last ClassRoster, teachers only
};

ClassView CopyClassView();
// This connection is a logged-in teacher's.
bool IsTeacher();
// A new connection, or none: nothing of the last one holds.
void ResetClassView();

// Network thread: one of the teacher's messages (true), or another type
// (false). Posts to the window what it changes.
bool HandleTeacherMessage(uint8_t type, const std::vector<uint8_t>& payload);

// Network thread, for every other message: the server refused our request.
// A server with a teacher says why in the ShareNotice right behind the
// refusal, so the window's box waits for it; any other message shows the
// plain refusal.
void NoteShareDenied();
void NoteMessageBeforeNotice();
// Our request was granted: nothing waits any more.
void NoteShareGranted();

// Window thread: the news each box shows once, taken (0 / None after).
ShareNoticeReason TakeDenialReason();      // 0: the plain refusal
ShareNoticeReason TakeEndedShareNotice();  // 5 or 6, else 0
TeacherStateCode TakeLoginAnswer();        // WrongPassword or TooManyTries, else None
