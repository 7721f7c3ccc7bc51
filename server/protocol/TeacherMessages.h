// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's messages (types 14-19, layouts in Protocol.h): packing and
// reading, shared by the Server and the Client. Readers return false for a
// payload that breaks the layout; the caller then ignores the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kTeacherMessagesVersion = 1;
constexpr size_t kMaxTeacherLoginBytes = 256;

enum class TeacherStateCode : uint8_t {
    NoTeacher = 0,     // no teacher here (never sent in an open lab)
    LoginOffered = 1,  // a teacher may log in on this connection
    Teacher = 2,       // this connection is the teacher's
    WrongPassword = 3,
    TooManyTries = 4,  // wait until the minute is over
};

enum class SharePolicy : uint8_t {
    Anyone = 0,   // first come, as without a teacher
    Ask = 1,      // a student's request waits for the teacher's answer
    Teacher = 2,  // only the teacher presents
};

enum class TeacherCommandCode : uint8_t {
    StopShare = 1,   // end the current share
    Invite = 2,      // ask session id to present
    Allow = 3,       // grant session id's waiting request
    Deny = 4,        // refuse it
    FullScreen = 5,  // every viewer full screen
    Release = 6,     // release it
};

enum RosterFlag : uint8_t {
    kRosterPresenting = 1,
    kRosterAsking = 2,
    kRosterTeacher = 4,
    kRosterBrowser = 8,
};

enum class ShareNoticeReason : uint8_t {
    Waiting = 1,          // waiting for the teacher's answer
    NoTeacher = 2,        // denied: no teacher is logged in
    DeniedByTeacher = 3,  // denied by the teacher
    TeacherOnly = 4,      // only the teacher presents here
    Stopped = 5,          // the teacher stopped this share
    TakenOver = 6,        // the teacher took over
    Invited = 7,          // the teacher asks this client to present
};

constexpr uint8_t kViewerRuleFullScreen = 1;

struct TeacherStateInfo {
    uint8_t state = 0;
    uint8_t policy = 0;
    bool forced = false;
};

struct TeacherCommandInfo {
    uint8_t command = 0;
    uint32_t session = 0;
};

struct RosterEntry {
    uint32_t id = 0;
    uint8_t flags = 0;
    std::string user;  // cleaned as names are (PeerNames.h)
    std::string machine;
    std::string address;
};

std::vector<uint8_t> PackTeacherLogin(const std::string& password);
// The password as sent (1..256 bytes).
bool UnpackTeacherLogin(const uint8_t* data, size_t size, std::string& password);

std::vector<uint8_t> PackTeacherState(const TeacherStateInfo& info);
bool UnpackTeacherState(const uint8_t* data, size_t size, TeacherStateInfo& info);

std::vector<uint8_t> PackTeacherCommand(const TeacherCommandInfo& info);
// Codes outside 1..6 are returned as they came; the reader decides.
bool UnpackTeacherCommand(const uint8_t* data, size_t size, TeacherCommandInfo& info);

// At most 65535 entries are written; the fields are cleaned and cut.
std::vector<uint8_t> PackClassRoster(const std::vector<RosterEntry>& roster);
bool UnpackClassRoster(const uint8_t* data, size_t size, std::vector<RosterEntry>& roster);

std::vector<uint8_t> PackShareNotice(uint8_t reason);
bool UnpackShareNotice(const uint8_t* data, size_t size, uint8_t& reason);

std::vector<uint8_t> PackViewerRule(uint8_t flags);
bool UnpackViewerRule(const uint8_t* data, size_t size, uint8_t& flags);
