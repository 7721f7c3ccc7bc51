// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/resource.h>

#include "relay/ConnectionLimits.h"

// Reads the process limits: RaiseDescriptorLimit lifts the soft limit to the hard one and returns
// the value in force, while ThreadLimit returns 0 when unlimited or unreadable.
uint64_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

uint64_t ThreadLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return limit.rlim_cur;
}
