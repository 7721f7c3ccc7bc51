// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers shared by the client core tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Protocol.h"

// Polls cond until it holds or the deadline passes; generous by default so a
// busy two-core machine never fails a test by timing alone.
bool WaitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds deadline = std::chrono::seconds(15));

// A private folder under the system's temporary folder, removed with its
// contents on destruction (made in TempDirPosix.cpp or TempDirWin32.cpp).
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;  // ends in the platform's separator
};

// The client's log pointed at a private folder while the object lives
// (PrivateLogPosix.cpp: XDG_STATE_HOME; PrivateLogWin32.cpp: TMP and TEMP),
// so that programs the test starts log there as well.
struct PrivateLog {
    PrivateLog();
    ~PrivateLog();
    PrivateLog(const PrivateLog&) = delete;
    PrivateLog& operator=(const PrivateLog&) = delete;
    // The messages logged so far, without time stamps and line ends.
    std::vector<std::string> Messages() const;
    // Where the log's file is while the object lives.
    std::string LogPath() const;
    struct Redirect;
    std::unique_ptr<Redirect> redirect;
};

// How the log ends a line here: text mode writes CR LF on Windows.
extern const char* const kLogLineEnd;

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& contents);

// Installs a recorder as the window's post function and counts posts.
void RecordPosts();
int PostCount(int message);

// Packets waiting in the decode queue, read under its mutex.
size_t QueuedPackets();

inline uint8_t Type(MessageType t) {
    return static_cast<uint8_t>(t);
}
