// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateTemp.h"
#include "TestSupport.h"
#include "core/ClientLog.h"

const char* const kLogLineEnd = "\r\n";

struct PrivateLog::Redirect {
    PrivateTemp temp;
};

PrivateLog::PrivateLog() : redirect(std::make_unique<Redirect>()) {
    ResetLogForTesting();
}

PrivateLog::~PrivateLog() {
    ResetLogForTesting();
}
