// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/MonotonicClock.h"

#include <chrono>

// Reads the steady clock as nanoseconds; wall clock changes do not move it.
int64_t MonotonicNs() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}
