// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ConnectionLimits.h"

// Windows has no per-process limit on sockets or threads to raise; what
// bounds them is memory. This many descriptors' worth of sessions (each
// with two threads and their stacks) stays well inside a 64-bit process.
uint64_t RaiseDescriptorLimit() {
    return 8192;
}

uint64_t ThreadLimit() {
    return 0;
}
