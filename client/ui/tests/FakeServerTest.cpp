// SPDX-License-Identifier: GPL-3.0-or-later
// The real Client on a private Xvfb display against a server the test plays
// byte by byte on 127.0.0.1:9520, for what no honest server sends: grants
// nobody asked for, and refusals by the dozen. Runs in a private network
// namespace (the port is fixed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Harness.h"
#include "NetTestSupport.h"
#include "UiTexts.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

constexpr auto kDeadline = 30s;
// How long a grant nobody asked for is watched; a requested one gives its
// first picture well within it.
constexpr auto kWatch = 5s;
const std::string kSharingTitle = "실습실 화면 공유 - [공유 중: 모니터 1 (1280x720)]";

struct FakeServerTest : ::testing::Test {
    std::string outDir = std::string(E2E_OUTPUT_DIR) + "/fake-server";
    Machine machine;
    int listener = -1;
    int conn = -1;

    void SetUp() override {
        listener = ListenOn(kTcpPort);
        ASSERT_GE(listener, 0) << "port 9520 is taken; this test needs its own namespace";
        ASSERT_TRUE(machine.Start(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                  outDir, 1280, 720))
            << "the X display did not start";
        ASSERT_TRUE(machine.StartClient(CLIENT_PATH));
        conn = AcceptWithin(listener, kDeadline);
        ASSERT_GE(conn, 0) << "the client never connected";
        Send(MessageType::ShareIdle);  // the greeting
        ASSERT_TRUE(
            WaitFor([&] { return machine.HasTitle(ui_text::kTitleIdleConnected); }, kDeadline))
            << machine.Titles();
    }
    void TearDown() override {
        if (HasFailure()) {
            std::printf("---- windows %s\n%s\n", machine.Titles().c_str(), machine.Log().c_str());
            machine.Save(machine.display.Screenshot(), "at-failure");
        }
        if (conn >= 0)
            ::close(conn);
        if (listener >= 0)
            ::close(listener);
    }
    void Send(MessageType type) { ASSERT_TRUE(WriteFrame(conn, Type(type), nullptr, 0)); }

    // Reads what the client sends until a message of this type comes or the
    // time is up; counts the VideoData seen on the way.
    bool ReadUntil(MessageType wanted, std::chrono::milliseconds within, int& videoSeen) {
        auto until = Clock::now() + within;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            uint8_t type = 0;
            std::vector<uint8_t> payload;
            if (left.count() <= 0 || !ReadFrameWithin(conn, type, payload, left))
                return false;
            videoSeen += type == Type(MessageType::VideoData);
            if (type == Type(wanted))
                return true;
        }
    }
    int CountBoxes() {
        int boxes = 0;
        for (const std::string& title : machine.display.WindowTitles())
            boxes += title == ui_text::kCaptionNotice;
        return boxes;
    }
};

// Any host that answers discovery first could send the grant; the screen
// stays private until the user picked a monitor.
TEST_F(FakeServerTest, GrantNobodyAskedForSendsNoPicture) {
    Send(MessageType::ShareGranted);
    int video = 0;
    ASSERT_FALSE(ReadUntil(MessageType::VideoData, kWatch, video)) << "the screen went out";
    EXPECT_EQ(video, 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            return machine.Log().find("Network: ShareGranted without a request of ours, ignored") !=
                   std::string::npos;
        },
        kDeadline));
    EXPECT_TRUE(machine.HasTitle(ui_text::kTitleIdleConnected)) << machine.Titles();

    // The user's own choice is answered, and the pictures follow at once:
    // the seconds watched above were enough to see them.
    ASSERT_TRUE(machine.OpenShareMenu(kDeadline));
    ASSERT_TRUE(machine.ChooseFirstMonitor());
    ASSERT_TRUE(ReadUntil(MessageType::ShareRequest, kDeadline, video));
    Send(MessageType::ShareGranted);
    auto granted = Clock::now();
    ASSERT_TRUE(ReadUntil(MessageType::VideoData, kDeadline, video));
    auto firstPicture =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - granted);
    std::printf("requested grant: first VideoData after %lld ms\n",
                static_cast<long long>(firstPicture.count()));
    EXPECT_LT(firstPicture, kWatch);
    EXPECT_TRUE(WaitFor([&] { return machine.HasTitle(kSharingTitle); }, kDeadline))
        << machine.Titles();
}

// A modal box runs its own event loop, which delivers the refusals behind
// it; they must not stack 50 boxes that all have to be dismissed.
TEST_F(FakeServerTest, FiftyRefusalsShowOneBox) {
    for (int i = 0; i < 50; ++i)
        Send(MessageType::ShareDenied);
    // Handled after the 50 refusals: once the title shows it, all are.
    Send(MessageType::ShareActive);
    ASSERT_TRUE(WaitFor([&] { return machine.HasTitle(ui_text::kTitleViewing); }, kDeadline))
        << machine.Titles();
    ASSERT_TRUE(WaitFor([&] { return CountBoxes() >= 1; }, kDeadline)) << machine.Titles();
    machine.Save(machine.display.Screenshot(), "refused-50");
    EXPECT_EQ(CountBoxes(), 1) << machine.Titles();

    xcb_window_t box = 0;
    QRect where;
    ASSERT_TRUE(machine.display.FindWindow(ui_text::kCaptionNotice, box, where));
    machine.display.RequestClose(box);
    ASSERT_TRUE(WaitFor([&] { return CountBoxes() == 0; }, kDeadline)) << machine.Titles();

    // The next refusal has its box again; then the window closes normally.
    Send(MessageType::ShareDenied);
    ASSERT_TRUE(WaitFor([&] { return CountBoxes() == 1; }, kDeadline)) << machine.Titles();
    ASSERT_TRUE(machine.display.FindWindow(ui_text::kCaptionNotice, box, where));
    machine.display.RequestClose(box);
    ASSERT_TRUE(WaitFor([&] { return CountBoxes() == 0; }, kDeadline));
    ASSERT_TRUE(machine.HasTitle(ui_text::kTitleViewing));
    machine.display.RequestClose(machine.window);
    ASSERT_TRUE(machine.client.Wait(kDeadline)) << "still running after the window closed";
    EXPECT_EQ(machine.client.exitCode, 0);
}

// A machine whose display never came, never started or refused by the X
// server, answers every question empty: the report of a test whose SetUp
// stopped at its start prints instead of crashing.
TEST(MachineWithoutDisplay, FailsCleanlyAndAnswersEmpty) {
    const std::string outDir = std::string(E2E_OUTPUT_DIR) + "/fake-server";
    for (bool tried : {false, true}) {
        SCOPED_TRACE(tried ? "refused by the X server" : "never started");
        Machine machine;
        if (tried) {
            ::setenv("XVFB_ARGS", "-no-such-option", 1);
            EXPECT_FALSE(machine.Start("no-display", outDir, 640, 480));
            ::unsetenv("XVFB_ARGS");
            EXPECT_NE(ReadFile(machine.dir + "/xvfb.log").find("Xvfb did not start"),
                      std::string::npos);
        }
        EXPECT_FALSE(machine.display.Connected());
        EXPECT_EQ(machine.Titles(), "");
        EXPECT_FALSE(machine.HasTitle(ui_text::kTitleIdleConnected));
        EXPECT_TRUE(machine.Window().isNull());
        EXPECT_FALSE(machine.display.SetBackground(TestPicture(64, 64)));
        machine.display.RequestClose(machine.window);
        machine.Save(machine.display.Screenshot(), "at-failure");
        PrintMachines({&machine});
    }
}

}  // namespace
