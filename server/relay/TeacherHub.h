// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher in charge: the login over a locked lab's channel, the rules
// of who may present (SharePolicy), the teacher's commands, the roster the
// teachers see and the viewers' full-screen rule. Without a teacher
// password, or in an open lab, none of it shows: no TeacherState is sent,
// TeacherLogin is ignored and anyone presents, first come.
#pragma once

#include <memory>
#include <string>

#include "protocol/PayloadBytes.h"
#include "relay/RelayHub.h"

// Hub mutex held, for a session being registered: TeacherState when a login
// is offered on it, and ViewerRule while every viewer is held in full screen.
void GreetTeacherSide(RelayHub& hub, ClientSession& session);

// Hub mutex held, for a session that left: when the last teacher goes, the
// requests still waiting are refused (nobody can answer them any more).
void ForgetTeacherSide(RelayHub& hub, ClientSession& session);

// Hub mutex held, for a ShareRequest from sender, who does not present:
// true when the teacher's rules decided it (granted, refused or waiting),
// false when it goes the open way (granted unless somebody presents).
bool DecideByTeacherRules(RelayHub& hub, const std::shared_ptr<ClientSession>& sender);

// Takes the hub mutex, but checks the password without it (the check takes
// about a third of a second). Answers with TeacherState. The payload's
// bytes (the password) are overwritten.
void HandleTeacherLogin(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                        PayloadBytes& payload);

// Hub mutex held. Makes sender a teacher, as the right password does.
void LogInTeacher(RelayHub& hub, const std::shared_ptr<ClientSession>& sender);

// Takes the hub mutex. Only a logged-in teacher's commands do anything.
void HandleTeacherCommand(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                          const PayloadBytes& payload);

// Hub mutex held. The roster, to every logged-in teacher.
void NoteRosterToTeachers(RelayHub& hub);

// The policy in force: the configured one where a login is offered.
SharePolicy PolicyInForce(const RelayHub& hub);

// At start: reads the teacher password file at passwordPath and sets the
// hub's rules for policy. A login is offered only in a locked lab with the
// file; otherwise a policy other than anyone falls back to anyone, with a
// console line saying so. A file that is there but cannot be read prints
// one line and returns false (the server must not run looser than set).
bool StartTeacherRules(RelayHub& hub, bool locked, SharePolicy policy,
                       const std::string& passwordPath);

// The banner's line about the teacher (none without one).
std::string TeacherBannerLine(const RelayHub& hub);
