// SPDX-License-Identifier: GPL-3.0-or-later
// On a real X display (a private Xvfb of the size under test): the X
// source's changed areas and the rows it fetches, turned into the encoder's
// picture from the changed parts only, give byte for byte what converting
// the whole screen gives. With X_DAMAGE_SPLIT set, the 3840 x 1080 screen is
// split and the right monitor is the one captured, so the root's
// coordinates must be turned into the monitor's.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "CaptureTestSupport.h"
#include "PictureWorkCases.h"
#include "XDisplayHelpers.h"
#include "capture/CaptureSource.h"
#include "capture/MonitorList.h"
#include "capture/XcbHandles.h"

namespace {

// The first three bytes of every pixel agree (the fourth is not part of
// the picture).
bool SameColours(const uint8_t* captured, const std::vector<uint8_t>& root, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* a = captured + i * 4;
        const uint8_t* b = root.data() + i * 4;
        if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2])
            return false;
    }
    return true;
}

TEST(XDamage, ChangedPartsGiveTheWholeScreensBytes) {
    const bool split = std::getenv("X_DAMAGE_SPLIT") != nullptr;
    if (split) {
        ASSERT_TRUE(RunCommand("xrandr --setmonitor L 1920/508x1080/286+0+0 screen"));
        ASSERT_TRUE(RunCommand("xrandr --setmonitor R 1920/508x1080/286+1920+0 none"));
    }
    int rootWidth = 0, rootHeight = 0;
    ASSERT_TRUE(RootSize(rootWidth, rootHeight));
    RootPicture start{rootWidth, rootHeight, Patch(rootWidth, rootHeight, 1)};
    ASSERT_TRUE(DrawOnRoot(start));

    RefreshMonitorList();
    MonitorInfo monitor;
    ASSERT_TRUE(FindMonitor(split ? 1 : 0, monitor));
    const MonitorRect rect = monitor.desktopRect;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " +
                 std::to_string(rect.left));
    auto source = MakeXcbCaptureSource();
    ASSERT_EQ(source->Open(monitor).failedStep, OpenStep::None);
    ASSERT_TRUE(source->CreateStaging());
    AcquireResult first = source->Acquire(33);
    ASSERT_EQ(first.outcome, AcquireOutcome::Acquired);
    EXPECT_TRUE(first.changed.whole);

    const size_t bytes = static_cast<size_t>(width) * height * 4;
    auto lent = [&] {
        const uint8_t* picture = source->LendImage();
        return std::vector<uint8_t>(picture, picture + bytes);
    };
    PictureWork work;
    ScalerContext scaler;
    std::string difference;
    ASSERT_TRUE(
        ConvertAndCompare(work, scaler, lent(), width, height, {}, first.changed, difference));

    RootPicture screen{width, height, {}};
    uint32_t seed = 10;
    for (const WorkStep& step : WorkSteps(width, height)) {
        SCOPED_TRACE(step.name);
        for (const PixelArea& area : step.areas) {
            const int w = area.right - area.left, h = area.bottom - area.top;
            ASSERT_TRUE(DrawOnRoot(RootPicture{w, h, Patch(w, h, ++seed)}, rect.left + area.left,
                                   rect.top + area.top));
        }
        // Every picture the source hands out until it shows the screen as it
        // is: their changes add up, as in the capture thread.
        ChangedAreas changes = NoChange();
        const bool caughtUp = WaitFor([&] {
            AcquireResult result = source->Acquire(33);
            EXPECT_NE(result.outcome, AcquireOutcome::Lost);
            if (result.outcome == AcquireOutcome::Acquired && result.imageChanged)
                AddChanges(changes, result.changed, width, height);
            return ReadRoot(screen, rect.left, rect.top) &&
                   SameColours(source->LendImage(), screen.bytes, bytes / 4);
        });
        ASSERT_TRUE(caughtUp) << "the source's picture never became the screen";
        EXPECT_EQ(changes.whole, false);
        ASSERT_TRUE(
            ConvertAndCompare(work, scaler, lent(), width, height, step, changes, difference));
        EXPECT_EQ(difference, "");
    }
}

// Whether the thread is asleep (in the kernel, waiting).
bool ThreadSleeps(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

void PutPatch(xcb_connection_t* c, xcb_screen_t* screen, xcb_gcontext_t gc, int x, int y,
              const RootPicture& patch) {
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc,
                  static_cast<uint16_t>(patch.width), static_cast<uint16_t>(patch.height),
                  static_cast<int16_t>(x), static_cast<int16_t>(y), 0, screen->root_depth,
                  static_cast<uint32_t>(patch.bytes.size()), patch.bytes.data());
}

// One change made of two drawings, the second drawn after the source has
// read the first one's report but before its fetch (the server is grabbed
// meanwhile, so the source's requests wait): one picture shows both, and
// the next wait has nothing new. Twice, the second time with the rows of
// the first still to be brought into the other segment.
TEST(XDamage, TwoQuickDrawingsMakeOnePicture) {
    MonitorInfo monitor;
    RefreshMonitorList();
    ASSERT_TRUE(FindMonitor(0, monitor));
    const MonitorRect rect = monitor.desktopRect;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    auto source = MakeXcbCaptureSource();
    ASSERT_EQ(source->Open(monitor).failedStep, OpenStep::None);
    ASSERT_TRUE(source->CreateStaging());
    // Drawn before the first picture, which holds it: its report only
    // makes the source look again, and the next fetch is of the changed
    // rows alone.
    ASSERT_TRUE(DrawOnRoot(RootPicture{64, 64, Patch(64, 64, 70)}, rect.left, rect.top));
    ASSERT_EQ(source->Acquire(33).outcome, AcquireOutcome::Acquired);
    ASSERT_EQ(source->Acquire(200).outcome, AcquireOutcome::Timeout);

    XcbConnection drawer = ConnectToDisplay();
    ASSERT_TRUE(drawer);
    xcb_connection_t* c = drawer.get();
    xcb_screen_t* screen = ScreenOfNumber(c, 0);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    struct Round {
        int stripTop, barTop;
    };
    uint32_t seed = 71;
    for (const Round& round : {Round{height / 10, height * 2 / 3}, Round{height / 2, height / 5}}) {
        SCOPED_TRACE("strip at row " + std::to_string(round.stripTop));
        const RootPicture strip{400, 40, Patch(400, 40, ++seed)};
        const RootPicture bar{300, 30, Patch(300, 30, ++seed)};
        xcb_grab_server(c);
        PutPatch(c, screen, gc, rect.left + 20, rect.top + round.stripTop, strip);
        XcbReply<xcb_get_input_focus_reply_t> drawn(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

        std::atomic<pid_t> acquiring{0};
        AcquireResult result;
        std::thread waiter([&] {
            acquiring = static_cast<pid_t>(syscall(SYS_gettid));
            result = source->Acquire(5000);
        });
        const bool waiting = WaitFor([&] { return acquiring != 0 && ThreadSleeps(acquiring); });
        PutPatch(c, screen, gc, rect.left + 60, rect.top + round.barTop, bar);
        xcb_ungrab_server(c);
        XcbReply<xcb_get_input_focus_reply_t> done(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        waiter.join();
        ASSERT_TRUE(drawn && done && waiting);

        ASSERT_EQ(result.outcome, AcquireOutcome::Acquired);
        RootPicture now{width, height, {}};
        ASSERT_TRUE(ReadRoot(now, rect.left, rect.top));
        EXPECT_TRUE(SameColours(source->LendImage(), now.bytes, size_t(width) * height))
            << "the picture lacks a part of the change";
        EXPECT_EQ(source->Acquire(200).outcome, AcquireOutcome::Timeout);
    }
}

}  // namespace
