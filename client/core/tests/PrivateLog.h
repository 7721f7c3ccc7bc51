// Points the client's log at a private folder for the life of the object:
// XDG_STATE_HOME on Linux, TMP and TEMP on Windows (PrivateLogPosix.cpp,
// PrivateLogWin32.cpp).
#pragma once

#include <memory>
#include <string>

#include "TestSupport.h"

struct PrivateLog {
    PrivateLog();
    ~PrivateLog();
    PrivateLog(const PrivateLog&) = delete;
    PrivateLog& operator=(const PrivateLog&) = delete;
    // Where the log's file is while the object lives.
    std::string LogPath() const;

    struct Saved;
    std::unique_ptr<Saved> saved;
};

// How the log ends a line here: text mode writes CR LF on Windows.
extern const char* const kLogLineEnd;
