// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/MonitorList.h"

#include <gtest/gtest.h>

#include "capture/EncodeSize.h"
#include "capture/XcbMonitors.h"

namespace {

// Checks how monitor rectangles become a numbered and named list, how lookups by index behave, and
// at which size a picture is encoded. At() builds one input from its screen, its index there and
// its four edges, and Primary() marks an input as the primary one. NumberMonitors turns such
// inputs into MonitorInfo entries in the same order, and the tests compare the names in full.
// FindMonitor, MonitorDisplayName and CopyMonitorList take no list, so their test first installs
// one with SetMonitorListForTesting.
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
    EXPECT_EQ(list[0].name, "모니터 1 (1920x1080, 주 모니터)");
    // The size comes from the edges: 0 - (-1280) is 1280 wide and 1080 - 56 is 1024 high.
    EXPECT_EQ(list[1].name, "모니터 2 (1280x1024, 왼쪽)");
    EXPECT_EQ(list[1].desktopRect.left, -1280);
    EXPECT_EQ(list[1].width, 1280);
    EXPECT_EQ(list[1].height, 1024);
    // A second X screen has its own origin, so it overlaps the primary.
    EXPECT_EQ(list[2].name, "모니터 3 (2560x1440, 주 모니터와 겹침)");
    // The screen number ends up in adapterIndex and the index within that screen in outputIndex.
    EXPECT_EQ(list[2].adapterIndex, 1);
    EXPECT_EQ(list[2].outputIndex, 0);
    // index is the place in the list, from 0; the number in the name is one higher.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list[i].index, i);
}

// Works on its own copy and returns it, so it can wrap At() directly inside a table.
ScreenMonitor Primary(ScreenMonitor monitor) {
    monitor.primary = true;
    return monitor;
}

// Beside other monitors each name says where the monitor is, from the
// primary's rectangle; a single one keeps the plain name.
TEST(MonitorList, NamesSayWhereEachMonitorIs) {
    // Names read: number, size, then the place: 주 모니터 is the primary, 왼쪽 left, 오른쪽 right, 위 above,
    // 아래 below, 겹침 overlapping. A side is named when the monitor lies wholly beyond that edge of
    // the primary, so 320 to 1344 above a 1920 wide one is just "above". Where two share a place,
    // the nearer keeps the plain word and the other gets 2번째 (second): x 3840 ranks behind 1920
    // although it is listed first. Equal mirrors are ranked in list order.
    const struct {
        const char* layout;
        std::vector<ScreenMonitor> monitors;
        std::vector<std::string> names;
    } cases[] = {
        {"single", {At(0, 0, 0, 0, 1920, 1080)}, {"모니터 1 (1920x1080)"}},
        {"single, away from the origin", {At(0, 0, 100, 50, 1380, 1074)}, {"모니터 1 (1280x1024)"}},
        {"primary left",
         {Primary(At(0, 0, 0, 0, 1920, 1080)), At(0, 1, 1920, 0, 3840, 1080)},
         {"모니터 1 (1920x1080, 주 모니터)", "모니터 2 (1920x1080, 오른쪽)"}},
        {"primary right",
         {At(0, 0, 0, 0, 1920, 1080), Primary(At(0, 1, 1920, 0, 3840, 1080))},
         {"모니터 1 (1920x1080, 왼쪽)", "모니터 2 (1920x1080, 주 모니터)"}},
        {"no primary marked: the one at the origin",
         {At(0, 0, -1920, 0, 0, 1080), At(0, 1, 0, 0, 1920, 1080)},
         {"모니터 1 (1920x1080, 왼쪽)", "모니터 2 (1920x1080, 주 모니터)"}},
        {"no primary marked, none at the origin: the first",
         {At(0, 0, 10, 0, 1930, 1080), At(0, 1, 1930, 0, 3850, 1080)},
         {"모니터 1 (1920x1080, 주 모니터)", "모니터 2 (1920x1080, 오른쪽)"}},
        {"stacked, a smaller one above",
         {Primary(At(0, 0, 0, 0, 1920, 1080)), At(0, 1, 320, -768, 1344, 0)},
         {"모니터 1 (1920x1080, 주 모니터)", "모니터 2 (1024x768, 위)"}},
        {"stacked, one below",
         {Primary(At(0, 0, 0, 0, 1920, 1080)), At(0, 1, 0, 1080, 1920, 2160)},
         {"모니터 1 (1920x1080, 주 모니터)", "모니터 2 (1920x1080, 아래)"}},
        {"three in a row, primary in the middle",
         {At(0, 0, -1920, 0, 0, 1080), Primary(At(0, 1, 0, 0, 1920, 1080)),
          At(0, 2, 1920, 0, 3840, 1080)},
         {"모니터 1 (1920x1080, 왼쪽)", "모니터 2 (1920x1080, 주 모니터)",
          "모니터 3 (1920x1080, 오른쪽)"}},
        {"three in a row, primary first: the farther one counts on",
         {Primary(At(0, 0, 0, 0, 1920, 1080)), At(0, 1, 3840, 0, 5760, 1080),
          At(0, 2, 1920, 0, 3840, 1080)},
         {"모니터 1 (1920x1080, 주 모니터)", "모니터 2 (1920x1080, 오른쪽 2번째)",
          "모니터 3 (1920x1080, 오른쪽)"}},
        {"primary last in the list",
         {At(1, 0, 1920, 0, 3840, 1080), At(0, 0, 0, -1080, 1920, 0),
          Primary(At(0, 1, 0, 0, 1920, 1080))},
         {"모니터 1 (1920x1080, 오른쪽)", "모니터 2 (1920x1080, 위)",
          "모니터 3 (1920x1080, 주 모니터)"}},
        {"diagonal: both sides",
         {Primary(At(0, 0, 0, 0, 1920, 1080)), At(0, 1, 1920, -1080, 3840, 0),
          At(0, 2, -1280, 1080, 0, 2104)},
         {"모니터 1 (1920x1080, 주 모니터)", "모니터 2 (1920x1080, 오른쪽 위)",
          "모니터 3 (1280x1024, 왼쪽 아래)"}},
        {"overlapping the primary",
         {Primary(At(0, 0, 0, 0, 1920, 1080)), At(0, 1, 1000, 100, 2920, 1180)},
         {"모니터 1 (1920x1080, 주 모니터)", "모니터 2 (1920x1080, 주 모니터와 겹침)"}},
        {"X's whole-output monitor around two made within it",
         {At(0, 0, 0, 0, 960, 1080), At(0, 1, 960, 0, 1920, 1080), At(0, 2, 0, 0, 1920, 1080)},
         {"모니터 1 (960x1080, 주 모니터)", "모니터 2 (960x1080, 오른쪽)",
          "모니터 3 (1920x1080, 주 모니터와 겹침)"}},
        {"two mirrors of the primary",
         {Primary(At(0, 0, 0, 0, 1920, 1080)), At(0, 1, 0, 0, 1920, 1080),
          At(0, 2, 0, 0, 1920, 1080)},
         {"모니터 1 (1920x1080, 주 모니터)", "모니터 2 (1920x1080, 주 모니터와 겹침)",
          "모니터 3 (1920x1080, 주 모니터와 겹침 2번째)"}},
    };
    for (const auto& c : cases) {
        const std::vector<MonitorInfo> list = NumberMonitors(c.monitors);
        std::vector<std::string> names;
        for (const MonitorInfo& info : list)
            names.push_back(info.name);
        // Compares the whole list, so a missing, extra or reordered monitor fails as well as a
        // wrong word.
        EXPECT_EQ(names, c.names) << c.layout;
    }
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
    // The rectangle is 1920 wide and the pixels are 3840, the scale of 2. Both sizes have to
    // survive, as the name shows the logical one.
    second.pixelWidth = 3840;
    second.pixelHeight = 2160;
    auto list = NumberMonitors({first, second});
    ASSERT_EQ(list.size(), 2u);
    // An output name takes the place of the position words, even for the monitor at the origin.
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
    // A marker to show that a failed lookup leaves the caller's object as it was.
    out.name = "kept";
    EXPECT_FALSE(FindMonitor(-1, out));
    EXPECT_FALSE(FindMonitor(1, out));
    EXPECT_EQ(out.name, "kept");
    ASSERT_TRUE(FindMonitor(0, out));
    EXPECT_EQ(out.desktopRect.right, 1920);
    EXPECT_EQ(MonitorDisplayName(0), "모니터 1 (1920x1080)");
    // Index 1 is not in the list, so the name falls back to the number alone, index + 1, without
    // size or place.
    EXPECT_EQ(MonitorDisplayName(1), "모니터 2");
    EXPECT_EQ(CopyMonitorList().size(), 1u);

    // Replaces the installed list with an empty one, so index 0, found a moment ago, must now fail
    // and get the fallback name. It also leaves no test monitors installed at the end.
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
    // Sizes above 1920 x 1080 shrink to fit it in proportion, and both sides end up even: 3440 x
    // 1440 gives 1920 x 803.7, so 802. Smaller sizes are not enlarged.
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
        // scaling stays false when only an odd last row or column is dropped, as for 1365 x 767,
        // which becomes 1364 x 766.
        EXPECT_EQ(size.scaling, c.scaling) << c.w << "x" << c.h;
    }
}

}  // namespace
