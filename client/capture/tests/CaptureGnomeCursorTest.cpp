// SPDX-License-Identifier: GPL-3.0-or-later
// The cursor metadata of a real desktop: mutter, headless with one
// 1920 x 1080 virtual monitor (scripts/wayland-run.sh with
// WAYLAND_DESKTOP=gnome), records its monitor with the cursor as metadata
// through its own screen-cast interface, the one behind GNOME's portal, and
// the pointer is moved through its remote-desktop interface. Our consumer
// must follow the pointer from the metadata alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureTestSupport.h"
#include "MutterCast.h"
#include "WaylandTestSupport.h"
#include "capture/CaptureSource.h"
#include "capture/CursorOverlay.h"
#include "capture/MonitorList.h"
#include "capture/PipeWireStream.h"
#include "capture/RestoreTokens.h"

namespace {

using namespace std::chrono_literals;

// Waits until the stream's cursor is at (x, y); the last one seen in cursor.
bool CursorReaches(PipeWireStream* stream, int x, int y, CastCursor& cursor) {
    std::string reason;
    return WaitFor([&] {
        WaitForPicture(stream, 33, reason);
        return CopyStreamCursor(stream, cursor) && cursor.x == x && cursor.y == y;
    });
}

TEST(GnomeCursor, FollowsThePointerFromTheMetadata) {
    MutterCast cast;
    ASSERT_TRUE(cast.Start()) << cast.failure;
    const int fd = ConnectToPipeWire();
    ASSERT_GE(fd, 0);
    std::string reason;
    auto stream = OpenPipeWireStream(fd, cast.node, true, reason);
    close(fd);
    ASSERT_TRUE(stream) << reason;
    int width = 0, height = 0;
    ASSERT_TRUE(WaitForStreamSize(stream.get(), 10000, width, height, reason)) << reason;
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);

    ASSERT_TRUE(cast.MovePointer(400, 300)) << cast.failure;
    CastCursor cursor;
    ASSERT_TRUE(CursorReaches(stream.get(), 400, 300, cursor))
        << "cursor "
        << (cursor.known ? "at " + std::to_string(cursor.x) + "," + std::to_string(cursor.y)
                         : std::string("never described"));
    std::vector<uint8_t> before(size_t(width) * height * 4);
    ASSERT_TRUE(CopyStreamPicture(stream.get(), before.data()));

    EXPECT_TRUE(cursor.visible);
    EXPECT_GT(cursor.width, 0);
    EXPECT_EQ(cursor.pixels.size(), size_t(cursor.width) * cursor.height);

    // Only the pointer moves. (Where the desktop paints its cursor itself,
    // as here, the move can come with a picture too; a buffer with the
    // cursor alone is covered with a PipeWire source of the test's own.)
    ASSERT_TRUE(cast.MovePointer(1000, 700)) << cast.failure;
    ASSERT_TRUE(CursorReaches(stream.get(), 1000, 700, cursor))
        << "cursor at " << cursor.x << "," << cursor.y;

    // The pictures themselves have no cursor in them (it is drawn here,
    // once): around both places they are the same before and after the move.
    std::vector<uint8_t> after(size_t(width) * height * 4);
    ASSERT_TRUE(CopyStreamPicture(stream.get(), after.data()));
    for (const auto& [cx, cy] : {std::pair{400, 300}, std::pair{1000, 700}}) {
        for (int y = cy - 8; y < cy + 32; ++y)
            for (int x = cx - 8; x < cx + 32; ++x) {
                const size_t at = (size_t(y) * width + x) * 4;
                ASSERT_TRUE(std::equal(&before[at], &before[at] + 3, &after[at]))
                    << "the desktop drew a cursor near " << x << "," << y;
            }
    }
}

// Opens a share of monitor in source while answering GNOME's dialog with
// the pointer: the monitor row, then Share, until the share is given
// (Cancel at the end otherwise, so that the opener ends).
bool ShareThroughTheDialog(MutterCast& input, const MonitorInfo& monitor,
                           std::unique_ptr<CaptureSource>& source) {
    std::atomic<int> step{-1};
    std::thread opener([&] {
        source = MakePortalCaptureSource();
        step = int(source->Open(monitor).failedStep);
    });
    const bool answered = WaitFor(
        [&] {
            input.Click(960, 566);
            std::this_thread::sleep_for(300ms);
            input.Click(1172, 412);
            return WaitFor([&] { return step >= 0; }, 1500ms);
        },
        60s);
    if (!answered)
        input.Click(750, 412);
    opener.join();
    return answered && step == int(OpenStep::None);
}

bool ShareThroughTheDialog(MutterCast& input, const MonitorInfo& monitor) {
    std::unique_ptr<CaptureSource> source;
    return ShareThroughTheDialog(input, monitor, source);
}

const MonitorInfo kMonitor{
    0, 0, 0, "모니터 1 (1920x1080)", 1920, 1080, MonitorRect{0, 0, 1920, 1080}, "", 0, 0};

// The list comes from mutter itself, at once: GNOME's share dialog (which
// nobody answers here) only comes with a pick.
TEST(GnomePortal, ListingNamesTheMonitorWithoutTheDialog) {
    UsePrivateLog();
    ScreenCastCallWatch calls;
    ASSERT_TRUE(calls.Start());
    const auto start = std::chrono::steady_clock::now();
    RefreshMonitorList();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const std::vector<MonitorInfo> list = CopyMonitorList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name.rfind("모니터 1 (1920x1080, ", 0), 0u) << list[0].name;
    EXPECT_FALSE(list[0].outputName.empty());
    EXPECT_EQ(list[0].desktopRect.right, 1920);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(calls.Calls(), 0) << "the listing called the ScreenCast portal";
}

// GNOME's own share dialog, answered with the pointer once; the restore
// token it gives lets the next share of the monitor start without it. The
// dialog is centred on the 1920 x 1080 monitor: its monitor row and its
// Share button lie at fixed places there.
TEST(GnomePortal, RememberedChoiceSharesWithoutTheDialog) {
    UsePrivateLog();
    const MonitorInfo monitor{
        0, 0, 0, "모니터 1 (1920x1080)", 1920, 1080, MonitorRect{0, 0, 1920, 1080}, "", 0, 0};
    MutterCast input;  // the pointer, as the user's mouse
    ASSERT_TRUE(input.Start()) << input.failure;

    const std::string key = "monitor-0_0-1920x1080";
    ASSERT_TRUE(ShareThroughTheDialog(input, monitor)) << ReadLog();
    const std::string token = LoadRestoreToken(key);
    EXPECT_FALSE(token.empty()) << "no restore token kept";

    // The same monitor again: no dialog, no click.
    std::atomic<int> secondStep{-1};
    std::thread second([&] {
        auto source = MakePortalCaptureSource();
        secondStep = int(source->Open(monitor).failedStep);
    });
    const bool quick = WaitFor([&] { return secondStep >= 0; }, 15s);
    if (!quick)
        input.Click(750, 412);
    second.join();
    ASSERT_TRUE(quick) << "the dialog came again";
    EXPECT_EQ(secondStep, int(OpenStep::None));

    // A damaged token file: the portal refuses the token, the dialog
    // appears as at the first share, and the answer is kept anew.
    SaveRestoreToken(key, "damaged");
    ASSERT_TRUE(ShareThroughTheDialog(input, monitor));
    EXPECT_NE(LoadRestoreToken(key), "damaged");
}

// Through the portal GNOME offers every cursor mode; the cast takes the
// desktop's own drawing of the cursor, so the capture source reports no
// cursor to draw a second time, and a move of the pointer alone brings a
// picture with the cursor at its new place.
TEST(GnomePortal, TheDesktopDrawsTheCursorIntoThePicture) {
    UsePrivateLog();
    MutterCast input;
    ASSERT_TRUE(input.Start()) << input.failure;
    std::unique_ptr<CaptureSource> source;
    ASSERT_TRUE(ShareThroughTheDialog(input, kMonitor, source));
    ASSERT_TRUE(source->CreateStaging());

    // The newest picture after the pointer went to (x, y) and the desktop
    // had a moment to draw it there.
    auto pictureWithPointerAt = [&](int x, int y, std::vector<uint8_t>& picture) {
        input.MovePointer(x, y);
        bool any = false;
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until) {
            if (source->Acquire(33).outcome == AcquireOutcome::Acquired)
                any = source->ReadImage(picture.data());
        }
        return any;
    };
    const size_t bytes = size_t(1920) * 1080 * 4;
    std::vector<uint8_t> first(bytes), second(bytes);
    ASSERT_TRUE(pictureWithPointerAt(500, 400, first));
    ASSERT_TRUE(pictureWithPointerAt(1300, 800, second)) << "a pointer move brought no picture";

    CursorImage cursor;
    EXPECT_FALSE(source->QueryCursor(cursor) && cursor.showing)
        << "the cursor would be drawn twice";
    // Around each place the two pictures differ (the cursor is in one of
    // them only); the top rows, far from both, are the same.
    auto differsAround = [&](int x, int y) {
        int changed = 0;
        for (int row = y; row < y + 16; ++row)
            for (int column = x; column < x + 8; ++column) {
                const size_t at = (size_t(row) * 1920 + column) * 4;
                changed += !std::equal(&first[at], &first[at] + 3, &second[at]);
            }
        return changed;
    };
    EXPECT_GT(differsAround(500, 400), 8);
    EXPECT_GT(differsAround(1300, 800), 8);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 1920 * 4 * 100, second.begin()));
}

// The desktop ends the share (here its portal goes away; mutter then ends
// the portal's screen-cast session, as at its stop button): the source
// loses the cast at once instead of keeping the last picture as a still
// screen, and the kept choice is forgotten, so the next share asks with the
// dialog. Runs last: the portal is gone afterwards.
TEST(GnomePortal, TheDesktopEndingTheCastLosesItAndForgetsTheChoice) {
    UsePrivateLog();
    MutterCast input;
    ASSERT_TRUE(input.Start()) << input.failure;
    std::unique_ptr<CaptureSource> source;
    const std::string key = "monitor-0_0-1920x1080";
    SaveRestoreToken(key, "");
    ASSERT_TRUE(ShareThroughTheDialog(input, kMonitor, source));
    ASSERT_TRUE(source->CreateStaging());
    ASSERT_FALSE(LoadRestoreToken(key).empty());

    ASSERT_EQ(std::system("pkill -f '^/usr/libexec/xdg-desktop-portal-gnom[e]'"), 0);
    EXPECT_TRUE(WaitFor([&] { return source->Acquire(33).outcome == AcquireOutcome::Lost; }));
    EXPECT_EQ(CountInLog("Capture: Wayland screen cast: the desktop ended the screen cast"), 1)
        << ReadLog();
    EXPECT_TRUE(LoadRestoreToken(key).empty());
}

}  // namespace
