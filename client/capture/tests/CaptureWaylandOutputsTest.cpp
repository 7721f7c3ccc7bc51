// SPDX-License-Identifier: GPL-3.0-or-later
// Three outputs of one size on a real headless Wayland desktop
// (scripts/wayland-run.sh with WAYLAND_OUTPUTS="1920x1080 1920x1080
// 1920x1080"): the monitor list comes from the compositor at once, without
// the portal's dialog, names every output, and each output can be shared
// in turn, with a remembered answer of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CaptureTestSupport.h"
#include "WaylandTestSupport.h"
#include "capture/CaptureBackend.h"
#include "capture/CaptureSource.h"
#include "capture/MonitorList.h"
#include "capture/RestoreTokens.h"

namespace {

using namespace std::chrono_literals;

constexpr int kOutputs = 3;

std::string OutputName(int i) {
    return "HEADLESS-" + std::to_string(i + 1);
}

class ThreeOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        UsePrivateLog();
        ASSERT_EQ(SessionCaptureBackend(), CaptureBackend::Portal);
    }
};

TEST_F(ThreeOutputs, ListingIsImmediateAndAsksThePortalNothing) {
    // A user who would take 8 s to answer the share dialog.
    ASSERT_TRUE(ChooseOutput("HEADLESS-1", 8));
    ScreenCastCallWatch calls;
    ASSERT_TRUE(calls.Start());
    const int dialogs = ChooserRuns();

    const auto start = std::chrono::steady_clock::now();
    RefreshMonitorList();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 2s);

    const std::vector<MonitorInfo> list = CopyMonitorList();
    ASSERT_EQ(list.size(), size_t(kOutputs));
    for (int i = 0; i < kOutputs; ++i) {
        EXPECT_EQ(list[i].name,
                  "모니터 " + std::to_string(i + 1) + " (1920x1080, " + OutputName(i) + ")");
        EXPECT_EQ(list[i].desktopRect.left, 1920 * i);
        EXPECT_EQ(list[i].desktopRect.top, 0);
        EXPECT_EQ(list[i].width, 1920);
        EXPECT_EQ(list[i].height, 1080);
    }
    // A late request would show here too.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(calls.Calls(), 0) << "the listing called the ScreenCast portal";
    EXPECT_EQ(ChooserRuns(), dialogs) << "the listing brought up the share dialog";

    // A pick is what asks the portal, and the dialog with it.
    ASSERT_TRUE(ChooseOutput("HEADLESS-2"));
    auto source = MakePortalCaptureSource();
    ASSERT_EQ(source->Open(list[1]).failedStep, OpenStep::None);
    EXPECT_GT(calls.Calls(), 0);
    EXPECT_EQ(ChooserRuns(), dialogs + 1);
}

// Opens the list's entry and reads until its output's pattern shows.
void ShareAndCheck(const MonitorInfo& monitor, PictureClient& client, int seed) {
    auto source = MakePortalCaptureSource();
    OpenResult opened = source->Open(monitor);
    ASSERT_EQ(opened.failedStep, OpenStep::None) << opened.reason;
    ASSERT_EQ(opened.width, 1920);
    ASSERT_EQ(opened.height, 1080);
    ASSERT_TRUE(source->CreateStaging());
    std::string where;
    EXPECT_TRUE(AcquireUntilPattern(*source, client, 1920, 1080, seed, where))
        << monitor.name << ": not its output's picture; first difference at " << where;
}

TEST_F(ThreeOutputs, EachOutputIsSharedInTurnWithItsOwnRememberedAnswer) {
    PictureClient clients[kOutputs];
    for (int i = 0; i < kOutputs; ++i) {
        ASSERT_TRUE(clients[i].Start(OutputName(i)));
        ASSERT_TRUE(clients[i].Command("pattern " + std::to_string(11 + i)));
    }
    RefreshMonitorList();
    const std::vector<MonitorInfo> list = CopyMonitorList();
    ASSERT_EQ(list.size(), size_t(kOutputs));

    // The first share of each output asks the desktop's dialog once.
    for (int i = 0; i < kOutputs; ++i)
        ASSERT_TRUE(SaveRestoreToken("output-" + OutputName(i), ""));
    for (int i = 0; i < kOutputs; ++i) {
        SCOPED_TRACE(OutputName(i));
        ASSERT_TRUE(ChooseOutput(OutputName(i)));
        const int dialogs = ChooserRuns();
        ShareAndCheck(list[i], clients[i], 11 + i);
        EXPECT_EQ(ChooserRuns(), dialogs + 1);
        EXPECT_FALSE(LoadRestoreToken("output-" + OutputName(i)).empty());
    }
    // Changing to each again, in another order, uses its own answer: the
    // dialog would refuse now.
    ASSERT_TRUE(ChooseOutput("cancel"));
    const int dialogs = ChooserRuns();
    for (int i : {2, 0, 1}) {
        SCOPED_TRACE(OutputName(i));
        ShareAndCheck(list[i], clients[i], 11 + i);
    }
    EXPECT_EQ(ChooserRuns(), dialogs);
}

}  // namespace
