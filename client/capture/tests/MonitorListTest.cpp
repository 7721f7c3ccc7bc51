#include "capture/MonitorList.h"

#include <gtest/gtest.h>

#include "capture/EncodeSize.h"
#include "capture/XcbMonitors.h"

namespace {

ScreenMonitor At(int screen, int index, int left, int top, int right, int bottom) {
    ScreenMonitor monitor;
    monitor.screen = screen;
    monitor.index = index;
    monitor.rect = {left, top, right, bottom};
    return monitor;
}

TEST(MonitorList, NumbersAndNamesInOrder) {
    // A primary at the origin, one left of it, and a second screen.
    auto list = NumberMonitors(
        {At(0, 0, 0, 0, 1920, 1080), At(0, 1, -1280, 56, 0, 1080), At(1, 0, 0, 0, 2560, 1440)});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "모니터 1 (1920x1080)");
    EXPECT_EQ(list[1].name, "모니터 2 (1280x1024)");
    EXPECT_EQ(list[1].desktopRect.left, -1280);
    EXPECT_EQ(list[1].width, 1280);
    EXPECT_EQ(list[1].height, 1024);
    EXPECT_EQ(list[2].name, "모니터 3 (2560x1440)");
    EXPECT_EQ(list[2].adapterIndex, 1);
    EXPECT_EQ(list[2].outputIndex, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list[i].index, i);
}

TEST(MonitorList, WaylandOutputsAreNamedWithTheirOutput) {
    // Two outputs of one size, the second scaled by 2: the logical size is
    // the listed one, the name and pixel size are kept.
    ScreenMonitor first = At(0, 0, 0, 0, 1920, 1080);
    first.name = "DP-1";
    first.pixelWidth = 1920;
    first.pixelHeight = 1080;
    ScreenMonitor second = At(0, 1, 1920, 0, 3840, 1080);
    second.name = "HDMI-A-1";
    second.pixelWidth = 3840;
    second.pixelHeight = 2160;
    auto list = NumberMonitors({first, second});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "모니터 1 (1920x1080, DP-1)");
    EXPECT_EQ(list[1].name, "모니터 2 (1920x1080, HDMI-A-1)");
    EXPECT_EQ(list[1].outputName, "HDMI-A-1");
    EXPECT_EQ(list[1].pixelWidth, 3840);
    EXPECT_EQ(list[1].pixelHeight, 2160);
    EXPECT_EQ(list[1].width, 1920);
}

TEST(MonitorList, LookupsAndFallbackNames) {
    SetMonitorListForTesting(NumberMonitors({At(0, 0, 0, 0, 1920, 1080)}));
    MonitorInfo out;
    out.name = "kept";
    EXPECT_FALSE(FindMonitor(-1, out));
    EXPECT_FALSE(FindMonitor(1, out));
    EXPECT_EQ(out.name, "kept");
    ASSERT_TRUE(FindMonitor(0, out));
    EXPECT_EQ(out.desktopRect.right, 1920);
    EXPECT_EQ(MonitorDisplayName(0), "모니터 1 (1920x1080)");
    EXPECT_EQ(MonitorDisplayName(1), "모니터 2");
    EXPECT_EQ(CopyMonitorList().size(), 1u);

    SetMonitorListForTesting({});
    EXPECT_FALSE(FindMonitor(0, out));
    EXPECT_EQ(MonitorDisplayName(0), "모니터 1");
    EXPECT_TRUE(CopyMonitorList().empty());
}

TEST(EncodeSize, Table) {
    struct Case {
        int w, h, ew, eh;
        bool scaling;
    };
    const Case cases[] = {
        {2560, 1440, 1920, 1080, true}, {1920, 1080, 1920, 1080, false},
        {3440, 1440, 1920, 802, true},  {2736, 1824, 1618, 1080, true},
        {1921, 1080, 1920, 1078, true}, {1365, 767, 1364, 766, false},
        {100, 50, 100, 50, false},      {3840, 2160, 1920, 1080, true},
    };
    for (const Case& c : cases) {
        EncodeSize size = ComputeEncodeSize(c.w, c.h);
        EXPECT_EQ(size.width, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.eh) << c.w << "x" << c.h;
        EXPECT_EQ(size.scaling, c.scaling) << c.w << "x" << c.h;
    }
}

}  // namespace
