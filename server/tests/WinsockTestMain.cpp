// SPDX-License-Identifier: GPL-3.0-or-later
// main of the Windows test programs: Winsock must be started before any
// socket call, which gtest_main does not do.
#include <gtest/gtest.h>

#include "net/Sockets.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!StartSockets()) {
        std::fprintf(stderr, "WSAStartup failed\n");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    StopSockets();
    return result;
}
