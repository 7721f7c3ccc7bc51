// SPDX-License-Identifier: GPL-3.0-or-later
// On a real X display (a private Xvfb of the size under test): the X
// source's changed areas and the rows it fetches, turned into the encoder's
// picture from the changed parts only, give byte for byte what converting
// the whole screen gives. With X_DAMAGE_SPLIT set, the 3840 x 1080 screen is
// split and the right monitor is the one captured, so the root's
// coordinates must be turned into the monitor's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CaptureTestSupport.h"
#include "PictureWorkCases.h"
#include "XDisplayHelpers.h"
#include "capture/CaptureSource.h"
#include "capture/MonitorList.h"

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

}  // namespace
