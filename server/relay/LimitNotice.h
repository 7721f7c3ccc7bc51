// SPDX-License-Identifier: GPL-3.0-or-later
// Console lines about limits the server enforces, at most one per limit and
// address a minute, so a flood cannot flood the console too.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

enum class LimitKind {
    ServerFull,      // a connection refused: the server serves its most sessions
    AddressFull,     // a connection refused: its address has its most connections
    StalledMessage,  // a connection closed: a message stopped arriving halfway
    PayloadBudget,   // a connection closed: no memory for its payload in time
    SlowMessage,     // a connection closed: a payload came in too slowly
    // The browser ports' own (number: the limit, or the deadline in seconds)
    BrowserFull,              // refused: open pages fill the browser connections
    BrowserHandshakes,        // refused: its address has its most unfinished requests
    BrowserPages,             // refused: its address has its most open pages
    BrowserEvicted,           // closed unfinished: a newer connection needed its place
    BrowserHandshakeTimeout,  // closed: no request within the deadline of a new connection
    BrowserPageIdle,          // closed: an open page sent nothing for that long
    BrowserWrongCodes,        // refused: its address typed that many wrong viewing codes
    // The stream port of a locked lab (and of an open one, to a locked lab's client)
    LabWithoutKey,  // closed: no lab handshake (another protocol, or none in time)
    LabWrongKey,    // closed: the handshake showed another lab's key
    LabEvicted,     // closed unfinished: a newer connection needed its place
    LabOnOpen,      // closed: a locked lab's client at this open server
    // The teacher's messages
    TeacherTries,      // refused: five teacher logins from the address within a minute
    TeacherCommand,    // ignored: a teacher's command from a connection not logged in
    TeacherMalformed,  // ignored: a teacher's message that breaks its layout
};

constexpr int64_t kLimitNoticeIntervalNs = 60'000'000'000;

// The line for kind and peer; number is the limit or the seconds the line
// names, for ServerFull the session limit.
std::string LimitNoticeText(LimitKind kind, const std::string& peer, size_t number = 0);

// When a line was last printed for each limit and address.
struct LimitNotices {
    std::mutex mutex;  // guards lastNoticeNs
    std::map<std::pair<LimitKind, std::string>, int64_t> lastNoticeNs;
};

// Prints text unless a line of this kind for this peer was printed less
// than a minute before nowNs.
void NoteLimit(LimitNotices& notices, LimitKind kind, const std::string& peer,
               const std::string& text, int64_t nowNs);
