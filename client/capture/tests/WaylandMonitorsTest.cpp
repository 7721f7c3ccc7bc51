// SPDX-License-Identifier: GPL-3.0-or-later
// The Wayland monitor list against a compositor that never answers: a
// listening socket nobody serves (no real compositor can be made to hang).
#include "capture/WaylandMonitors.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CaptureTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Binds and listens on a Unix socket but never accepts. The kernel still completes the client's
// connection from the backlog, so ListWaylandMonitors gets past connecting and then waits for
// replies that never come. It has to give up by itself, return an empty list and log the reason
// once.
TEST(WaylandMonitors, SilentCompositorGivesAnEmptyListInTime) {
    UsePrivateLog();
    char folder[] = "/tmp/silent-wayland-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/wayland-silent";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const char* saved = std::getenv("WAYLAND_DISPLAY");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string before = saved != nullptr ? saved : "";
    // An absolute path is used as it stands, without XDG_RUNTIME_DIR.
    setenv("WAYLAND_DISPLAY", path.c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    const auto monitors = ListWaylandMonitors();
    const auto took = std::chrono::steady_clock::now() - start;

    // Put back before the expectations; a variable that was unset is removed again, not left
    // empty.
    if (saved != nullptr)
        setenv("WAYLAND_DISPLAY", before.c_str(), 1);
    else
        unsetenv("WAYLAND_DISPLAY");
    close(listener);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(monitors.empty());
    EXPECT_LT(took, 10s);
    EXPECT_EQ(
        CountInLog("Capture: cannot list the Wayland monitors: the compositor did not answer"), 1)
        << ReadLog();
}

}  // namespace
