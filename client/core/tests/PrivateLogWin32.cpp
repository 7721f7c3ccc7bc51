#include "PrivateTemp.h"
#include "TestSupport.h"
#include "core/ClientLog.h"

struct PrivateLog::Redirect {
    PrivateTemp temp;
};

PrivateLog::PrivateLog() : redirect(std::make_unique<Redirect>()) {
    ResetLogForTesting();
}

PrivateLog::~PrivateLog() = default;
