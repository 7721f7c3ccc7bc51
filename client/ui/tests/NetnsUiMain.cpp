// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetnsUiMain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "NetnsSupport.h"

// Adds one namespace as a trial, last of the checks so that a skip leaves none behind, then runs
// the tests between two cleanups.
int RunNetnsUiTests(int argc, char** argv, const std::string& firstNs, const char* what,
                    void (*deleteNamespaces)(), int& rootNamespace) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/nft") ||
        !RunIp({"netns", "add", firstNs})) {
        std::printf("SKIP: needs root, `ip netns` and nftables; %s not run\n", what);
        return 77;
    }
    // The trial left firstNs in place, which would make a test's own add of that name fail.
    deleteNamespaces();
    rootNamespace = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // Set before QApplication reads them; the 0 keeps a platform the caller chose, the 1
    // overrides.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    QApplication app(argc, argv);
    int result = RUN_ALL_TESTS();
    deleteNamespaces();
    return result;
}
