// SPDX-License-Identifier: GPL-3.0-or-later
// main of the Windows codec test programs: sockets, the media platform and
// the main thread's COM apartment start as Client.exe starts them.
#include <gtest/gtest.h>

#include <cstdio>

#include "codec/MediaTransform.h"
#include "net/Sockets.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!StartSockets()) {
        std::fprintf(stderr, "WSAStartup failed\n");
        return 1;
    }
    const bool apartment = EnterMediaThread();
    MediaResult started = StartMediaPlatform();
    std::printf("media platform started hr=0x%08X\n", Hex(started));
    int result = RUN_ALL_TESTS();
    StopMediaPlatform();
    LeaveMediaThread(apartment);
    StopSockets();
    return result;
}
