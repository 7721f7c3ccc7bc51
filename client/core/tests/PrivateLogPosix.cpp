#include <stdlib.h>

#include "PrivateLog.h"
#include "core/ClientLog.h"

const char* const kLogLineEnd = "\n";

struct PrivateLog::Saved {
    TempDir dir;
    bool had = false;
    std::string value;
};

PrivateLog::PrivateLog() : saved(std::make_unique<Saved>()) {
    const char* state = ::getenv("XDG_STATE_HOME");
    saved->had = state != nullptr;
    saved->value = state != nullptr ? state : "";
    ::setenv("XDG_STATE_HOME", saved->dir.path.c_str(), 1);
    ResetLogForTesting();
}

PrivateLog::~PrivateLog() {
    saved->had ? ::setenv("XDG_STATE_HOME", saved->value.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    ResetLogForTesting();
}

std::string PrivateLog::LogPath() const {
    return saved->dir.path + "vantrel/VantrelClient.log";
}
