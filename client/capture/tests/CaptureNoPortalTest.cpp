// SPDX-License-Identifier: GPL-3.0-or-later
// Where capture cannot work, a share fails visibly: the capture-failure box
// once, one ShareStop, one log line saying why, and no video. On the
// headless Wayland desktop without any ScreenCast portal
// (WAYLAND_PORTAL=none): a client on the compositor's XWayland, and one on
// the Wayland session itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "CaptureTestSupport.h"
#include "capture/CaptureBackend.h"
#include "capture/MonitorList.h"
#include "core/ClientState.h"
#include "protocol/Protocol.h"

namespace {

using namespace std::chrono_literals;

class NoPortal : public CaptureThreadFixture {
  protected:
    void SetUp() override {
        CaptureThreadFixture::SetUp();
        wayland = std::getenv("WAYLAND_DISPLAY") != nullptr ? std::getenv("WAYLAND_DISPLAY") : "";
        ASSERT_FALSE(wayland.empty()) << "runs on scripts/wayland-run.sh";
    }
    void TearDown() override {
        CaptureThreadFixture::TearDown();
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
    }
    // Lists the monitors and shares the first; returns once the window was
    // told, with a second and a half more for anything that would follow.
    void ShareFirstMonitor(const std::string& name) {
        RefreshMonitorList();
        std::vector<MonitorInfo> list = CopyMonitorList();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, name);
        BecomePresenter();
        runner.Start();
        ASSERT_TRUE(WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) >= 1; }));
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(PostCount(WM_APP_CAPTURE_FAILED), 1);
        EXPECT_EQ(ShareStops(), 1);
        EXPECT_EQ(VideoCount(), 0);
        EXPECT_EQ(PostCount(WM_APP_FRAME_READY), 0) << "not even a snapshot";
    }

    std::string wayland;
};

TEST_F(NoPortal, ClientOnXWaylandSaysWhyInsteadOfSharingBlack) {
    // As a program started with only DISPLAY would see it.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    ASSERT_EQ(SessionCaptureBackend(), CaptureBackend::X11);
    ShareFirstMonitor("모니터 1 (1920x1080)");
    EXPECT_EQ(CountInLog("Capture: the X server is XWayland"), 1) << ReadLog();
    EXPECT_EQ(LastCaptureFailureHint(), CaptureFailureHint::XWayland);
}

TEST_F(NoPortal, WaylandSessionWithoutPortalSaysWhy) {
    ASSERT_EQ(SessionCaptureBackend(), CaptureBackend::Portal);
    // The compositor lists its outputs without the portal, so the share is
    // tried and refused visibly.
    ShareFirstMonitor("모니터 1 (1920x1080, HEADLESS-1)");
    EXPECT_EQ(CountInLog("Capture: cannot list the Wayland monitors"), 0) << ReadLog();
    EXPECT_EQ(CountInLog("Capture: Wayland screen cast: no ScreenCast portal"), 1) << ReadLog();
    EXPECT_EQ(LastCaptureFailureHint(), CaptureFailureHint::NoPortal);
}

}  // namespace
