#include "PrivateLog.h"
#include "PrivateTemp.h"
#include "core/ClientLog.h"

const char* const kLogLineEnd = "\r\n";

struct PrivateLog::Saved {
    PrivateTemp temp;
};

PrivateLog::PrivateLog() : saved(std::make_unique<Saved>()) {
    ResetLogForTesting();
}

PrivateLog::~PrivateLog() {
    ResetLogForTesting();
}

std::string PrivateLog::LogPath() const {
    return saved->temp.LogPath();
}
