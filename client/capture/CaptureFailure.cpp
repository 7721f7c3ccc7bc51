// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureFailure.h"

#include <atomic>

namespace {
// Keeps one process-wide hint as an atomic, so setter and getter may run on different threads.
std::atomic<CaptureFailureHint> lastHint{CaptureFailureHint::None};
}

void SetCaptureFailureHint(CaptureFailureHint hint) {
    lastHint = hint;
}

CaptureFailureHint LastCaptureFailureHint() {
    return lastHint;
}
