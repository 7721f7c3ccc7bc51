// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>
#include <string>

#include "TestLog.h"

// Makes a unique folder with mkdtemp, falling back to /tmp when that fails.
void PointLogAtFreshFolder() {
    char pattern[] = "/tmp/codec-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", made != nullptr ? made : "/tmp", 1);
}
