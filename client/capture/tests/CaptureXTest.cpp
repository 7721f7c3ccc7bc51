// SPDX-License-Identifier: GPL-3.0-or-later
// Capture from a real X display (a private Xvfb): the monitor list, the
// capture source's pictures and change events, and the capture thread
// streaming through the real encoder to a socket pair.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "CaptureTestSupport.h"
#include "XDisplayHelpers.h"
#include "capture/CaptureSource.h"
#include "capture/CaptureThread.h"
#include "capture/MonitorList.h"
#include "codec/H264Decoder.h"
#include "core/ClientState.h"
#include "protocol/Protocol.h"

namespace {

// The first three bytes of every pixel of a monitor-sized part of picture.
void ExpectSameColours(const std::vector<uint8_t>& captured, RootPicture& expected, int left,
                       int width, int height) {
    ASSERT_EQ(captured.size(), size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* got = &captured[(size_t(y) * width + x) * 4];
            const uint8_t* want = expected.at(left + x, y);
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                FAIL() << "pixel " << x << "," << y << " differs";
            }
        }
    }
}

MonitorInfo MonitorAt(int index) {
    RefreshMonitorList();
    MonitorInfo monitor;
    EXPECT_TRUE(FindMonitor(index, monitor));
    return monitor;
}

// Waits until an acquire hands out a picture (or the deadline passes).
AcquireResult AcquireUntilPicture(CaptureSource& source) {
    AcquireResult result;
    WaitFor([&] {
        result = source.Acquire(33);
        return result.outcome != AcquireOutcome::Timeout;
    });
    return result;
}

TEST(OneMonitor, ListedAsTheWholeScreen) {
    RefreshMonitorList();
    auto list = CopyMonitorList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "모니터 1 (1920x1080)");
    EXPECT_EQ(list[0].adapterIndex, 0);
    EXPECT_EQ(list[0].outputIndex, 0);
    EXPECT_EQ(list[0].desktopRect.left, 0);
    EXPECT_EQ(list[0].desktopRect.top, 0);
    EXPECT_EQ(list[0].desktopRect.right, 1920);
    EXPECT_EQ(list[0].desktopRect.bottom, 1080);
}

// Each failure names what the display lacks, in the X server's words.
TEST(OneMonitor, OpenFailuresSayWhatTheDisplayLacks) {
    struct Case {
        const char* display;  // null: the test's own
        int screen;
        int monitor;
        OpenStep step;
        const char* reason;
    };
    const Case cases[] = {
        {":4711", 0, 0, OpenStep::Connect, "cannot connect to the X display :4711"},
        {nullptr, 2, 0, OpenStep::Screen, "the X display has no screen 2"},
        {nullptr, 0, 5, OpenStep::Monitor,
         "the X screen 0 has no monitor 5 inside its root window"},
    };
    const std::string ownDisplay = std::getenv("DISPLAY");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        MonitorInfo monitor = MonitorAt(0);
        monitor.adapterIndex = c.screen;
        monitor.outputIndex = c.monitor;
        setenv("DISPLAY", c.display != nullptr ? c.display : ownDisplay.c_str(), 1);
        OpenResult opened = MakeXcbCaptureSource()->Open(monitor);
        setenv("DISPLAY", ownDisplay.c_str(), 1);
        EXPECT_EQ(opened.failedStep, c.step);
        EXPECT_EQ(opened.reason, c.reason);
        EXPECT_FALSE(opened.permanent);
    }
}

// An X server started without a part capture needs (X_OPEN_CASE names which;
// CMakeLists.txt starts the server for each): opening fails at that part
// and says so, and trying again stays possible.
TEST(XOpenFailure, SaysWhatTheServerLacks) {
    struct Case {
        const char* name;
        OpenStep step;
        const char* reason;
    };
    const Case cases[] = {
        {"no-shm", OpenStep::ReadPath, "the X server has no MIT-SHM extension"},
        {"no-damage", OpenStep::ChangeTracking, "the X server has no DAMAGE extension"},
        {"no-xfixes", OpenStep::Duplicate, "the X server has no XFIXES extension"},
        {"depth-16", OpenStep::Duplicate,
         "the X root window of depth 16 is not 32-bit B, G, R, X pixels"},
    };
    const char* name = std::getenv("X_OPEN_CASE");
    if (name == nullptr)
        GTEST_SKIP() << "X_OPEN_CASE is not set";
    const Case* c = nullptr;
    for (const Case& candidate : cases) {
        if (std::string(name) == candidate.name)
            c = &candidate;
    }
    ASSERT_NE(c, nullptr) << name;
    OpenResult opened = MakeXcbCaptureSource()->Open(MonitorAt(0));
    EXPECT_EQ(opened.failedStep, c->step);
    EXPECT_EQ(opened.reason, c->reason);
    EXPECT_FALSE(opened.permanent);
}

TEST(OneMonitor, SourceReadsThePictureAndSeesOnlyRealChanges) {
    RootPicture pattern = MakePattern(1920, 1080, 1);
    ASSERT_TRUE(DrawOnRoot(pattern));
    auto source = MakeXcbCaptureSource();
    OpenResult opened = source->Open(MonitorAt(0));
    ASSERT_EQ(opened.failedStep, OpenStep::None);
    EXPECT_EQ(opened.width, 1920);
    EXPECT_EQ(opened.height, 1080);
    ASSERT_TRUE(source->CreateStaging());

    // The first wait hands out the picture as it is.
    AcquireResult first = source->Acquire(33);
    ASSERT_EQ(first.outcome, AcquireOutcome::Acquired);
    EXPECT_TRUE(first.imageChanged);
    std::vector<uint8_t> captured(1920u * 1080u * 4u);
    ASSERT_TRUE(source->ReadImage(captured.data()));
    ExpectSameColours(captured, pattern, 0, 1920, 1080);

    // Nothing drawn, pointer moved: no picture.
    ASSERT_TRUE(RunCommand("xdotool mousemove 700 400"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(source->Acquire(33).outcome, AcquireOutcome::Timeout);
    PointerState pointer;
    ASSERT_TRUE(source->QueryPointer(pointer));
    EXPECT_EQ(pointer.x, 700);
    EXPECT_EQ(pointer.y, 400);
    EXPECT_FALSE(pointer.primaryDown);

    // A change anywhere in the monitor brings a picture with it.
    RootPicture patch = MakePattern(64, 32, 2);
    ASSERT_TRUE(DrawOnRoot(patch, 1800, 1000));
    ASSERT_EQ(AcquireUntilPicture(*source).outcome, AcquireOutcome::Acquired);
    ASSERT_TRUE(source->ReadImage(captured.data()));
    for (int y = 0; y < 32; ++y) {
        std::copy_n(patch.at(0, y), 64 * 4, pattern.at(1800, 1000 + y));
    }
    ExpectSameColours(captured, pattern, 0, 1920, 1080);
    // The same picture lent in place, without a copy.
    ASSERT_NE(source->LendImage(), nullptr);
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), source->LendImage()));
    EXPECT_EQ(source->Acquire(33).outcome, AcquireOutcome::Timeout);

    // The primary button shows in the pointer state.
    ASSERT_TRUE(RunCommand("xdotool mousedown 1"));
    ASSERT_TRUE(source->QueryPointer(pointer));
    EXPECT_TRUE(pointer.primaryDown);
    ASSERT_TRUE(RunCommand("xdotool mouseup 1"));
    ASSERT_TRUE(source->QueryPointer(pointer));
    EXPECT_FALSE(pointer.primaryDown);
}

class OneMonitorThread : public CaptureThreadFixture {
  protected:
    void SetUp() override {
        CaptureThreadFixture::SetUp();
        RefreshMonitorList();
        BecomePresenter();
    }
    std::vector<VideoHeader> Headers() {
        std::vector<VideoHeader> headers;
        for (auto& m : server->Messages()) {
            if (m.type == uint8_t(MessageType::VideoData) && m.payload.size() > kVideoHeaderSize) {
                headers.push_back(UnpackVideoHeader(m.payload.data()));
            }
        }
        return headers;
    }
    // Lets the thread run for a while; for checks that nothing happens.
    void Idle(int ms = 700) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(OneMonitorThread, StreamsOnlyWhatChanges) {
    RootPicture pattern = MakePattern(1920, 1080, 3);
    ASSERT_TRUE(DrawOnRoot(pattern));
    ASSERT_TRUE(RunCommand("xdotool mousemove 300 200"));
    runner.Start();

    // The first picture: a keyframe at the monitor's size, and the snapshot
    // with the cursor drawn into the desktop picture.
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    VideoHeader first = Headers().at(0);
    EXPECT_EQ(first.flags, 1);
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.height, 1080);
    ASSERT_TRUE(WaitFor([&] { return PostCount(WM_APP_FRAME_READY) == 1; }));
    ImagePixels snapshot;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(TakeDisplayFrame(snapshot, w, h));
    ASSERT_EQ(w, 1920);
    ASSERT_EQ(h, 1080);
    CursorImage cursor;
    ASSERT_TRUE(CurrentCursor(cursor));
    ASSERT_EQ(cursor.screenX, 300);
    RootPicture expected = pattern;
    DrawCursor(expected.bytes.data(), 1920, 1080, MonitorRect{0, 0, 1920, 1080}, false, cursor);
    EXPECT_NE(expected.bytes, pattern.bytes) << "the cursor shows";
    ExpectSameColours(*snapshot, expected, 0, 1920, 1080);

    // Still desktop, still cursor: nothing more.
    Idle();
    const int still = VideoCount();
    EXPECT_EQ(still, 1);

    // Only the cursor moves: a new picture.
    ASSERT_TRUE(RunCommand("xdotool mousemove 900 600"));
    ASSERT_TRUE(WaitFor([&] { return VideoCount() > still; }));
    Idle(300);

    // Pressing and releasing the primary button: one picture each.
    for (const char* command : {"xdotool mousedown 1", "xdotool mouseup 1"}) {
        const int before = VideoCount();
        ASSERT_TRUE(RunCommand(command));
        ASSERT_TRUE(WaitFor([&] { return VideoCount() >= before + 1; })) << command;
        Idle(400);
        EXPECT_EQ(VideoCount(), before + 1) << command;
    }

    // A drawing on the desktop is sent as well.
    const int beforeDraw = VideoCount();
    ASSERT_TRUE(DrawOnRoot(MakePattern(200, 100, 4), 50, 50));
    ASSERT_TRUE(WaitFor([&] { return VideoCount() > beforeDraw; }));

    // A new session (another grant) starts with a keyframe and one more
    // snapshot; every picture carries the same size.
    Idle(200);
    const int beforeNew = VideoCount();
    ++clientState.shareGeneration;
    ASSERT_TRUE(WaitFor([&] { return VideoCount() > beforeNew; }));
    EXPECT_EQ(Headers().at(beforeNew).flags, 1);
    ASSERT_TRUE(WaitFor([&] { return PostCount(WM_APP_FRAME_READY) == 2; }));
    Idle(300);
    EXPECT_EQ(PostCount(WM_APP_FRAME_READY), 2);
    for (const VideoHeader& header : Headers()) {
        EXPECT_EQ(header.width, 1920);
        EXPECT_EQ(header.height, 1080);
    }
    EXPECT_EQ(CountInLog("Capture: monitor 1920x1080 -> encode 1920x1080 (scale=0)"), 2);
}

class TwoMonitors : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Split the 3840 x 1080 screen into a left and a right monitor.
        RunCommand("xrandr --setmonitor L 1920/508x1080/286+0+0 screen");
        RunCommand("xrandr --setmonitor R 1920/508x1080/286+1920+0 none");
    }
};

TEST_F(TwoMonitors, ListedSideBySide) {
    RefreshMonitorList();
    auto list = CopyMonitorList();
    ASSERT_EQ(list.size(), 2u);
    // No monitor is marked primary: the one at the origin is taken for it.
    EXPECT_EQ(list[0].name, "모니터 1 (1920x1080, 주 모니터)");
    EXPECT_EQ(list[1].name, "모니터 2 (1920x1080, 오른쪽)");
    EXPECT_EQ(list[0].desktopRect.left, 0);
    EXPECT_EQ(list[0].desktopRect.right, 1920);
    EXPECT_EQ(list[1].desktopRect.left, 1920);
    EXPECT_EQ(list[1].desktopRect.right, 3840);
    EXPECT_EQ(list[1].desktopRect.bottom, 1080);
    EXPECT_EQ(list[1].adapterIndex, 0);
    EXPECT_EQ(list[1].outputIndex, 1);
}

TEST_F(TwoMonitors, RandrPrimaryIsThePlaceTheOthersAreNamedFrom) {
    ASSERT_TRUE(RunCommand("xrandr --delmonitor R"));
    ASSERT_TRUE(RunCommand("xrandr --setmonitor '*R' 1920/508x1080/286+1920+0 none"));
    RefreshMonitorList();
    auto list = CopyMonitorList();
    RunCommand("xrandr --delmonitor R");
    RunCommand("xrandr --setmonitor R 1920/508x1080/286+1920+0 none");
    // The X server lists its primary first.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].desktopRect.left, 1920);
    EXPECT_EQ(list[0].name, "모니터 1 (1920x1080, 주 모니터)");
    EXPECT_EQ(list[1].name, "모니터 2 (1920x1080, 왼쪽)");
}

TEST_F(TwoMonitors, RightMonitorCapturesItsOwnHalf) {
    RootPicture pattern = MakePattern(3840, 1080, 5);
    ASSERT_TRUE(DrawOnRoot(pattern));
    auto source = MakeXcbCaptureSource();
    OpenResult opened = source->Open(MonitorAt(1));
    ASSERT_EQ(opened.failedStep, OpenStep::None);
    EXPECT_EQ(opened.rect.left, 1920);
    ASSERT_TRUE(source->CreateStaging());
    ASSERT_EQ(source->Acquire(33).outcome, AcquireOutcome::Acquired);
    std::vector<uint8_t> captured(1920u * 1080u * 4u);
    ASSERT_TRUE(source->ReadImage(captured.data()));
    ExpectSameColours(captured, pattern, 1920, 1920, 1080);

    // A change on the left monitor is not the right one's business.
    ASSERT_TRUE(DrawOnRoot(MakePattern(100, 100, 6), 100, 100));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(source->Acquire(33).outcome, AcquireOutcome::Timeout);
    // One on the right is.
    ASSERT_TRUE(DrawOnRoot(MakePattern(100, 100, 7), 2000, 100));
    EXPECT_EQ(AcquireUntilPicture(*source).outcome, AcquireOutcome::Acquired);
}

TEST_F(TwoMonitors, MovedMonitorLosesTheSession) {
    auto source = MakeXcbCaptureSource();
    ASSERT_EQ(source->Open(MonitorAt(1)).failedStep, OpenStep::None);
    ASSERT_TRUE(source->CreateStaging());
    ASSERT_EQ(source->Acquire(33).outcome, AcquireOutcome::Acquired);
    ASSERT_TRUE(RunCommand("xrandr --delmonitor R"));
    ASSERT_TRUE(RunCommand("xrandr --setmonitor R 1600/423x1080/286+2240+0 none"));
    AcquireResult result;
    EXPECT_TRUE(WaitFor([&] {
        result = source->Acquire(33);
        return result.outcome == AcquireOutcome::Lost;
    }));
    RunCommand("xrandr --delmonitor R");
    RunCommand("xrandr --setmonitor R 1920/508x1080/286+1920+0 none");
}

}  // namespace

namespace {

// A monitor above 1920 x 1080 is scaled before encoding: the stream is
// 1920 x 1080, and decoding its first picture gives back the desktop's
// colours where they are flat (the coding is lossy).
TEST_F(OneMonitorThread, LargeMonitorIsScaledOnTheWay) {
    // A 4 x 4 grid of flat colour blocks.
    RootPicture desktop;
    desktop.width = 2560;
    desktop.height = 1440;
    desktop.bytes.resize(size_t(2560) * 1440 * 4);
    auto colour = [](int bx, int by, int channel) {
        return static_cast<uint8_t>(40 + ((bx * 4 + by) * (37 + channel * 23)) % 180);
    };
    for (int y = 0; y < 1440; ++y) {
        for (int x = 0; x < 2560; ++x) {
            uint8_t* p = desktop.at(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = colour(x / 640, y / 360, c);
            p[3] = 0;
        }
    }
    ASSERT_TRUE(DrawOnRoot(desktop));
    ASSERT_TRUE(RunCommand("xdotool mousemove 2550 1430"));
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    auto messages = server->Messages();
    const ReceivedMessage* first = nullptr;
    for (auto& m : messages) {
        if (m.type == uint8_t(MessageType::VideoData)) {
            first = &m;
            break;
        }
    }
    ASSERT_NE(first, nullptr);
    VideoHeader header = UnpackVideoHeader(first->payload.data());
    EXPECT_EQ(header.flags, 1);
    EXPECT_EQ(header.width, 1920);
    EXPECT_EQ(header.height, 1080);
    EXPECT_EQ(CountInLog("Capture: monitor 2560x1440 -> encode 1920x1080 (scale=1)"), 1);

    // The presenter's own snapshot keeps the monitor's size.
    ImagePixels snapshot;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return TakeDisplayFrame(snapshot, w, h); }));
    EXPECT_EQ(w, 2560);
    EXPECT_EQ(h, 1440);

    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    BgraImage image;
    bool produced = false;
    const std::vector<uint8_t>& payload = first->payload;
    ASSERT_TRUE(decoder.Decode(payload.data() + kVideoHeaderSize,
                               uint32_t(payload.size() - kVideoHeaderSize), 1920, 1080, true, image,
                               produced));
    ASSERT_TRUE(produced && image) << "the keyframe decodes on its own";
    ASSERT_EQ(image->size(), 1920u * 1080u * 4u);
    for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            // Block centres, scaled by 3/4.
            const int x = (bx * 640 + 320) * 3 / 4, y = (by * 360 + 180) * 3 / 4;
            const uint8_t* p = &(*image)[(size_t(y) * 1920 + x) * 4];
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(p[c], colour(bx, by, c), 12)
                    << "block " << bx << "," << by << " channel " << c;
            }
        }
    }
}

}  // namespace
