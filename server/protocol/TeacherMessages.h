// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's messages (types 14-19): their payloads, packed and read.
// Little-endian; every payload starts with version byte 1, and a reader
// refuses (false) a payload that breaks its layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kTeacherMessagesVersion = 1;
constexpr size_t kMaxTeacherLoginBytes = 256;

// TeacherState: what this connection may do as a teacher.
enum class TeacherLoginState : uint8_t {
    None = 0,      // no teacher here
    Offered = 1,   // a login is offered
    LoggedIn = 2,  // this connection is the teacher
    WrongPassword = 3,
    TooManyTries = 4,  // wait a minute
};
enum class PresentingPolicy : uint8_t { Anyone = 0, Ask = 1, Teacher = 2 };

struct TeacherStateMessage {
    TeacherLoginState state = TeacherLoginState::None;
    PresentingPolicy policy = PresentingPolicy::Anyone;
    bool forced = false;  // "모두 전체 화면" holds
};

enum class TeacherCommandKind : uint8_t {
    StopShare = 1,
    LetPresent = 2,
    Allow = 3,
    Deny = 4,
    ForceFullScreen = 5,
    ReleaseFullScreen = 6,
};

struct TeacherCommandMessage {
    TeacherCommandKind command = TeacherCommandKind::StopShare;
    uint32_t sessionId = 0;
};

// ClassRoster entry flags.
constexpr uint8_t kRosterPresenting = 1;
constexpr uint8_t kRosterAsking = 2;
constexpr uint8_t kRosterTeacher = 4;
constexpr uint8_t kRosterBrowser = 8;

struct RosterEntry {
    uint32_t sessionId = 0;
    uint8_t flags = 0;
    std::string user, machine, address;  // UTF-8, each at most 255 bytes
};

enum class ShareNoticeReason : uint8_t {
    Waiting = 1,
    NoTeacher = 2,
    DeniedByTeacher = 3,
    TeacherOnly = 4,
    StoppedByTeacher = 5,
    TeacherTookOver = 6,
    Invited = 7,
};

// TeacherLogin: the password as typed, 1..256 bytes; false when it does not fit.
bool PackTeacherLogin(const std::string& password, std::vector<uint8_t>& payload);
bool UnpackTeacherLogin(const uint8_t* data, size_t size, std::string& password);

std::vector<uint8_t> PackTeacherState(const TeacherStateMessage& message);
bool UnpackTeacherState(const uint8_t* data, size_t size, TeacherStateMessage& message);

std::vector<uint8_t> PackTeacherCommand(const TeacherCommandMessage& message);
bool UnpackTeacherCommand(const uint8_t* data, size_t size, TeacherCommandMessage& message);

std::vector<uint8_t> PackClassRoster(const std::vector<RosterEntry>& entries);
bool UnpackClassRoster(const uint8_t* data, size_t size, std::vector<RosterEntry>& entries);

std::vector<uint8_t> PackShareNotice(ShareNoticeReason reason);
bool UnpackShareNotice(const uint8_t* data, size_t size, ShareNoticeReason& reason);

// ViewerRule: bit 0 of the flags, forced full screen.
std::vector<uint8_t> PackViewerRule(bool forcedFullScreen);
bool UnpackViewerRule(const uint8_t* data, size_t size, bool& forcedFullScreen);
