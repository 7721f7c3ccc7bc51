// SPDX-License-Identifier: GPL-3.0-or-later
// The key a monitor choice's remembered answer is kept under, and which
// casts can be of the picked output.
#include "capture/PortalMonitors.h"

#include <gtest/gtest.h>

#include "capture/PortalScreenCast.h"
#include "capture/ScreenMonitor.h"

namespace {

MonitorInfo Listed(const char* output, int left, int width, int height) {
    MonitorInfo monitor;
    monitor.outputName = output;
    monitor.desktopRect = {left, 0, left + width, height};
    monitor.width = width;
    monitor.height = height;
    return monitor;
}

TEST(PortalMonitorKey, OutputsOfOneSizeHaveKeysOfTheirOwn) {
    // xdg-desktop-portal-wlr tells no places: a key by size alone would
    // give all three the same answer.
    EXPECT_EQ(PortalMonitorKey(Listed("HEADLESS-1", 0, 1920, 1080)), "output-HEADLESS-1");
    EXPECT_EQ(PortalMonitorKey(Listed("HEADLESS-2", 1920, 1920, 1080)), "output-HEADLESS-2");
    EXPECT_EQ(PortalMonitorKey(Listed("DP-1", 3840, 1920, 1080)), "output-DP-1");
    // A list without output names (XWayland's, where the compositor cannot
    // be reached) keys by place and size.
    EXPECT_EQ(PortalMonitorKey(Listed("", 1920, 1280, 720)), "monitor-1920_0-1280x720");
}

TEST(CastCanShowOutput, SizeAndAReportedPlace) {
    // HEADLESS-2 of 1920 x 1080 pixels at 1920,0; a scaled DP-1 of 3840 x
    // 2160 pixels, 1920 x 1080 logical, at 0,0.
    ScreenMonitor second;
    second.name = "HEADLESS-2";
    second.rect = {1920, 0, 3840, 1080};
    second.pixelWidth = 1920;
    second.pixelHeight = 1080;
    ScreenMonitor scaled;
    scaled.name = "DP-1";
    scaled.rect = {0, 0, 1920, 1080};
    scaled.pixelWidth = 3840;
    scaled.pixelHeight = 2160;
    struct Case {
        const ScreenMonitor& output;
        bool hasPosition;
        int x, y, width, height;
        bool can;
    };
    const Case cases[] = {
        {second, false, 0, 0, 1920, 1080, true},
        {second, true, 0, 0, 1920, 1080, true},  // xdg-desktop-portal-wlr's place for all
        {second, true, 1920, 0, 1920, 1080, true},
        {second, true, 3840, 0, 1920, 1080, false},  // a third output's place
        {second, false, 0, 0, 1280, 720, false},
        {scaled, true, 0, 0, 3840, 2160, true},  // in pixels
        {scaled, true, 0, 0, 1920, 1080, true},  // in the logical size
        {scaled, true, 0, 0, 2560, 1440, false},
    };
    for (const Case& c : cases) {
        PortalStream stream;
        stream.hasPosition = c.hasPosition;
        stream.x = c.x;
        stream.y = c.y;
        EXPECT_EQ(CastCanShowOutput(stream, c.width, c.height, c.output), c.can)
            << c.output.name << " cast at " << c.x << "," << c.y << " of " << c.width << "x"
            << c.height;
    }
}

}  // namespace
