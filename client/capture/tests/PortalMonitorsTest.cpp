// The key a monitor choice's remembered answer is kept under.
#include "capture/PortalMonitors.h"

#include <gtest/gtest.h>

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

}  // namespace
