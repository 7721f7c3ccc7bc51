// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// Nanoseconds of the monotonic clock (since an arbitrary start, normally boot).
int64_t MonotonicNs();
