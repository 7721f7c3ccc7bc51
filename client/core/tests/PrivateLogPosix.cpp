// SPDX-License-Identifier: GPL-3.0-or-later
#include <stdlib.h>

#include "TestSupport.h"
#include "core/ClientLog.h"

const char* const kLogLineEnd = "\n";

struct PrivateLog::Redirect {
    TempDir dir;
    bool wasSet = false;
    std::string saved;
};

PrivateLog::PrivateLog() : redirect(std::make_unique<Redirect>()) {
    const char* value = ::getenv("XDG_STATE_HOME");
    redirect->wasSet = value != nullptr;
    redirect->saved = value != nullptr ? value : "";
    ::setenv("XDG_STATE_HOME", redirect->dir.path.c_str(), 1);
    ResetLogForTesting();
}

PrivateLog::~PrivateLog() {
    if (redirect->wasSet)
        ::setenv("XDG_STATE_HOME", redirect->saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    ResetLogForTesting();
}
