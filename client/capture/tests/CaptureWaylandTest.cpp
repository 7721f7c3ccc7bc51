// SPDX-License-Identifier: GPL-3.0-or-later
// Capture from a real headless Wayland desktop (sway, PipeWire, the
// ScreenCast portal; scripts/wayland-run.sh): pictures of both outputs
// through the portal source, still screens, changes, a changed output size,
// a refused share dialog, and a remembered answer that casts another output
// than the one picked, at the source and through the capture thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "CaptureTestSupport.h"
#include "WaylandPattern.h"
#include "WaylandTestSupport.h"
#include "capture/CaptureBackend.h"
#include "capture/CaptureSource.h"
#include "capture/CaptureThread.h"
#include "capture/MonitorList.h"
#include "capture/RestoreTokens.h"
#include "codec/H264Decoder.h"
#include "core/ClientState.h"
#include "protocol/Protocol.h"

namespace {

using namespace std::chrono_literals;

struct Output {
    const char* name;
    int left;
    int width;
    int height;
};
// The two outputs wayland-run.sh makes for this test, left to right.
const Output kOutputs[] = {{"HEADLESS-1", 0, 1920, 1080}, {"HEADLESS-2", 1920, 1280, 720}};

// The listed monitor of an output (the list is in the compositor's order).
MonitorInfo ListedMonitor(const Output& output) {
    RefreshMonitorList();
    MonitorInfo monitor;
    EXPECT_TRUE(FindMonitor(output.name[9] - '1', monitor));
    EXPECT_NE(monitor.name.find(output.name), std::string::npos) << monitor.name;
    return monitor;
}

class PortalSource : public ::testing::TestWithParam<Output> {
  protected:
    void SetUp() override {
        UsePrivateLog();
        ASSERT_EQ(SessionCaptureBackend(), CaptureBackend::Portal);
    }
};

TEST_P(PortalSource, ExactPictureStillScreenAndChanges) {
    const Output& output = GetParam();
    PictureClient client;
    ASSERT_TRUE(client.Start(output.name));
    ASSERT_EQ(client.width, output.width);
    ASSERT_TRUE(client.Command("pattern 3"));
    ASSERT_TRUE(ChooseOutput(output.name));

    auto source = MakePortalCaptureSource();
    OpenResult opened = source->Open(ListedMonitor(output));
    ASSERT_EQ(opened.failedStep, OpenStep::None) << opened.reason;
    EXPECT_EQ(opened.width, output.width);
    EXPECT_EQ(opened.height, output.height);
    // The place is the stream's own report (xdg-desktop-portal-wlr 0.7
    // reports every output at 0,0); the size is the negotiated one.
    EXPECT_EQ(opened.rect.right - opened.rect.left, output.width);
    EXPECT_EQ(opened.rect.bottom - opened.rect.top, output.height);
    ASSERT_TRUE(source->CreateStaging());

    // Channel order, stride and place: every pixel as drawn.
    std::string where;
    ASSERT_TRUE(AcquireUntilPattern(*source, client, output.width, output.height, 3, where))
        << "first difference at " << where;

    // A still screen: nothing new in many ticks. wlroots at times keeps
    // handing over an output that did not change (seen on the second
    // headless output, for minutes); such pictures must still show the
    // same screen, and the wait for quiet is bounded.
    std::vector<uint8_t> picture(size_t(output.width) * output.height * 4);
    int resent = 0;
    const auto quietBy = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < quietBy &&
           source->Acquire(100).outcome == AcquireOutcome::Acquired) {
        ASSERT_TRUE(source->ReadImage(picture.data()));
        ASSERT_TRUE(ShowsPattern(picture, output.width, output.height, 3, &where)) << where;
        ++resent;
    }
    for (int tick = 0; tick < 15; ++tick) {
        if (source->Acquire(33).outcome != AcquireOutcome::Acquired)
            continue;
        ++resent;
        ASSERT_TRUE(source->ReadImage(picture.data()));
        EXPECT_TRUE(ShowsPattern(picture, output.width, output.height, 3, &where))
            << "tick " << tick << ": " << where;
    }
    if (resent > 0)
        std::printf("the desktop handed over %d unchanged pictures of %s\n", resent, output.name);

    // A small change arrives and only it differs.
    ASSERT_TRUE(client.Command("rect 100 200 40 30 C08040"));
    const uint8_t* inside = &picture[(size_t(210) * output.width + 110) * 4];
    ASSERT_TRUE(WaitFor([&] {
        return source->Acquire(33).outcome == AcquireOutcome::Acquired &&
               source->ReadImage(picture.data()) && inside[0] == 0x40;
    })) << "the change never arrived";
    EXPECT_EQ(inside[1], 0x80);
    EXPECT_EQ(inside[2], 0xC0);
    const uint8_t* outside = &picture[(size_t(250) * output.width + 110) * 4];
    const uint32_t want = PatternColour(110, 250, 3);
    EXPECT_EQ(outside[2], (want >> 16) & 0xFF);

    // The desktop's answer is kept for this monitor.
    EXPECT_FALSE(LoadRestoreToken("output-" + std::string(output.name)).empty());
}

TEST(PortalChoice, RememberedAnswerThatCastsAnotherOutputAsksAgain) {
    UsePrivateLog();
    PictureClient first, second;
    ASSERT_TRUE(first.Start("HEADLESS-1"));
    ASSERT_TRUE(first.Command("pattern 3"));
    ASSERT_TRUE(second.Start("HEADLESS-2"));
    ASSERT_TRUE(second.Command("pattern 4"));
    ASSERT_TRUE(ChooseOutput("HEADLESS-1"));
    {
        auto source = MakePortalCaptureSource();
        ASSERT_EQ(source->Open(ListedMonitor(kOutputs[0])).failedStep, OpenStep::None);
    }
    // The second output's answer names the first, as when the dialog was
    // answered with the other output.
    const std::string firstAnswer = LoadRestoreToken("output-HEADLESS-1");
    ASSERT_FALSE(firstAnswer.empty());
    ASSERT_TRUE(SaveRestoreToken("output-HEADLESS-2", firstAnswer));

    ASSERT_TRUE(ChooseOutput("HEADLESS-2"));
    const int dialogs = ChooserRuns();
    auto source = MakePortalCaptureSource();
    OpenResult opened = source->Open(ListedMonitor(kOutputs[1]));
    ASSERT_EQ(opened.failedStep, OpenStep::None) << opened.reason;
    EXPECT_EQ(opened.width, 1280);
    EXPECT_EQ(opened.height, 720);
    EXPECT_EQ(ChooserRuns(), dialogs + 1) << "the dialog was not asked again";
    ASSERT_TRUE(source->CreateStaging());
    std::string where;
    EXPECT_TRUE(AcquireUntilPattern(*source, second, 1280, 720, 4, where)) << where;
    const std::string secondAnswer = LoadRestoreToken("output-HEADLESS-2");
    EXPECT_FALSE(secondAnswer.empty());
    EXPECT_NE(secondAnswer, firstAnswer);
    EXPECT_EQ(CountInLog("casts another output"), 1) << ReadLog();
}

TEST(PortalChoice, DialogAnsweredWithAnotherOutputIsSharedButNotRemembered) {
    UsePrivateLog();
    PictureClient first;
    ASSERT_TRUE(first.Start("HEADLESS-1"));
    ASSERT_TRUE(SaveRestoreToken("output-HEADLESS-2", ""));
    // The second output is picked in the menu, the first in the dialog.
    ASSERT_TRUE(ChooseOutput("HEADLESS-1"));
    auto source = MakePortalCaptureSource();
    OpenResult opened = source->Open(ListedMonitor(kOutputs[1]));
    ASSERT_EQ(opened.failedStep, OpenStep::None) << opened.reason;
    EXPECT_EQ(opened.width, 1920);
    ASSERT_TRUE(source->CreateStaging());
    std::string where;
    EXPECT_TRUE(AcquireUntilPattern(*source, first, 1920, 1080, 5, where)) << where;
    EXPECT_EQ(LoadRestoreToken("output-HEADLESS-2"), "") << "kept for the wrong output";
    EXPECT_EQ(CountInLog("the share dialog picked another output than HEADLESS-2"), 1) << ReadLog();
}

// The picture client's parts of a mapped picture (the latency benchmark's
// counter): every rectangle put in one commit shows in the same cast
// picture, the rest of the screen stays, and the answer is the commit's time.
TEST(PictureClientParts, RectanglesOfAMappedPictureShowTogether) {
    UsePrivateLog();
    const Output& output = kOutputs[0];
    PictureClient client;
    ASSERT_TRUE(client.Start(output.name));
    ASSERT_TRUE(ChooseOutput(output.name));
    auto source = MakePortalCaptureSource();
    ASSERT_EQ(source->Open(ListedMonitor(output)).failedStep, OpenStep::None);
    ASSERT_TRUE(source->CreateStaging());
    std::string where;
    ASSERT_TRUE(AcquireUntilPattern(*source, client, output.width, output.height, 3, where))
        << where;

    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/parts.raw";
    {
        const std::vector<uint32_t> solid(size_t(output.width) * output.height, 0x0030A050u);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(solid.data()), std::streamsize(solid.size() * 4));
    }
    ASSERT_TRUE(client.Command("map " + path));
    EXPECT_FALSE(client.Command("put 1900 0 40 10")) << "a rectangle beyond the screen was put";
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    std::string committedAt;
    ASSERT_TRUE(client.Command("put 10 20 30 40 1500 900 60 50", &committedAt));
    const auto after = std::chrono::steady_clock::now().time_since_epoch();
    const long long at = std::atoll(committedAt.c_str());
    EXPECT_GE(at, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
    EXPECT_LE(at, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());

    std::vector<uint8_t> picture(size_t(output.width) * output.height * 4);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &picture[(size_t(y) * output.width + x) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    ASSERT_TRUE(WaitFor([&] {
        return source->Acquire(33).outcome == AcquireOutcome::Acquired &&
               source->ReadImage(picture.data()) && pixel(10, 20) == 0x30A050u;
    })) << "the first rectangle never arrived";
    EXPECT_EQ(pixel(39, 59), 0x30A050u);
    EXPECT_EQ(pixel(1500, 900), 0x30A050u) << "the second rectangle came in another picture";
    EXPECT_EQ(pixel(1559, 949), 0x30A050u);
    EXPECT_EQ(pixel(40, 20), PatternColour(40, 20, 3) & 0xFFFFFFu);
    EXPECT_EQ(pixel(1560, 949), PatternColour(1560, 949, 3) & 0xFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(BothOutputs, PortalSource, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) {
                             return "Output" + std::string(info.param.name).substr(9);
                         });

// The capture thread on the portal source, with the real encoder, writing
// to a socket pair in the server's place.
class PortalThread : public CaptureThreadFixture {
  protected:
    void SetUp() override {
        CaptureThreadFixture::SetUp();
        ASSERT_TRUE(ChooseOutput("HEADLESS-1"));
        ASSERT_TRUE(client.Start("HEADLESS-1"));
        ASSERT_TRUE(client.Command("pattern 5"));
        RefreshMonitorList();
        BecomePresenter();
    }
    void TearDown() override {
        CaptureThreadFixture::TearDown();
        Sway("output HEADLESS-1 mode 1920x1080");
    }
    // wlroots hands a new cast its first picture at a change of the screen
    // only, so the screen keeps changing until a picture is sent.
    bool ChangeUntil(const std::function<bool()>& done) {
        int shade = 0;
        return WaitFor([&] {
            char command[64];
            std::snprintf(command, sizeof command, "rect 0 0 64 64 %06X",
                          0x102030 + 0x10 * ++shade);
            client.Command(command);
            return WaitFor(done, 500ms);
        });
    }
    bool ChangeUntilVideoAfter(int before) {
        return ChangeUntil([&] { return VideoCount() > before; });
    }

    PictureClient client;
};

int Width(const ReceivedMessage& video) {
    return video.payload[1] | (video.payload[2] << 8);
}

TEST_F(PortalThread, StillScreenSendsNothingAndAChangeIsSentAtOnce) {
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    EXPECT_EQ(Videos()[0].payload[0], 1) << "the first picture is a keyframe";
    EXPECT_EQ(Width(Videos()[0]), 1920);
    EXPECT_EQ(PostCount(WM_APP_FRAME_READY), 1);

    // Settle (the first pictures of a cast may come twice), then nothing.
    int before = VideoCount();
    while (WaitFor([&] { return VideoCount() > before; }, 600ms))
        before = VideoCount();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(VideoCount(), before) << "a still screen sent pictures";

    // A change: one picture, sent soon after the compositor shows it.
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Command("rect 0 0 300 300 20A0F0"));
    ASSERT_TRUE(WaitFor([&] { return VideoCount() > before; }));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_LT(sent - changed, 2s);
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(VideoCount(), before + 2);
    EXPECT_EQ(Videos().back().payload[0], 0) << "a change is not a keyframe";

    // The stream decodes to the changed picture.
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    BgraImage image;
    for (const ReceivedMessage& video : Videos()) {
        bool produced = false;
        ASSERT_TRUE(decoder.Decode(video.payload.data() + kVideoHeaderSize,
                                   uint32_t(video.payload.size() - kVideoHeaderSize), 1920, 1080,
                                   true, image, produced));
    }
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 1920u * 1080u * 4u);
    const uint8_t* inside = &(*image)[(size_t(150) * 1920 + 150) * 4];
    EXPECT_NEAR(inside[0], 0xF0, 12);
    EXPECT_NEAR(inside[1], 0xA0, 12);
    EXPECT_NEAR(inside[2], 0x20, 12);
}

TEST_F(PortalThread, SizeChangeRestartsTheSession) {
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    ASSERT_TRUE(Sway("output HEADLESS-1 mode 1280x720"));
    ASSERT_TRUE(client.Command("pattern 6"));
    // The restarted cast, like any new one, waits for a change.
    ASSERT_TRUE(WaitFor([&] { return CountInLog("(session restart)") == 1; }));
    ASSERT_TRUE(ChangeUntil([&] { return Width(Videos().back()) == 1280; }));
    EXPECT_EQ(CountInLog("(session restart)"), 1);
    EXPECT_EQ(CountInLog("Capture: monitor 1280x720 -> encode 1280x720 (scale=0)"), 1);
    EXPECT_EQ(ShareStops(), 0);
    EXPECT_EQ(PostCount(WM_APP_CAPTURE_FAILED), 0);
}

constexpr const char* kFirstOutputKey = "output-HEADLESS-1";

TEST_F(PortalThread, RefusedShareDialogGivesOneBoxAndOneShareStop) {
    ASSERT_TRUE(SaveRestoreToken(kFirstOutputKey, ""));
    ASSERT_TRUE(ChooseOutput("cancel"));
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) >= 1; }));
    // The server has not answered with ShareIdle: no second try meanwhile.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(PostCount(WM_APP_CAPTURE_FAILED), 1);
    EXPECT_EQ(ShareStops(), 1);
    EXPECT_EQ(VideoCount(), 0);
    EXPECT_EQ(CountInLog("Capture: Wayland screen cast:"), 1) << ReadLog();
    EXPECT_EQ(LastCaptureFailureHint(), CaptureFailureHint::CastRefused);

    // A new grant tries again, and the dialog's yes now shares.
    ASSERT_TRUE(ChooseOutput("HEADLESS-1"));
    ++clientState.shareGeneration;
    ASSERT_TRUE(ChangeUntilVideoAfter(0));
}

TEST_F(PortalThread, RememberedChoiceSharesWithoutTheDialog) {
    ASSERT_TRUE(SaveRestoreToken(kFirstOutputKey, ""));
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    const std::string token = LoadRestoreToken(kFirstOutputKey);
    ASSERT_FALSE(token.empty());

    // The chooser would refuse now; the kept answer is used instead, and
    // the desktop hands out a fresh token for the next time.
    ASSERT_TRUE(ChooseOutput("cancel"));
    const int before = VideoCount();
    ++clientState.shareGeneration;
    ASSERT_TRUE(WaitFor([&] { return CountInLog("Capture: monitor 1920x1080") >= 2; }));
    ASSERT_TRUE(ChangeUntilVideoAfter(before));
    EXPECT_EQ(PostCount(WM_APP_CAPTURE_FAILED), 0);
    EXPECT_FALSE(LoadRestoreToken(kFirstOutputKey).empty());
}

}  // namespace
