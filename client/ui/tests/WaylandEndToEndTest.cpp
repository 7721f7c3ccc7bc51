// SPDX-License-Identifier: GPL-3.0-or-later
// The system with a presenter on a Wayland desktop: a headless sway with
// PipeWire and the ScreenCast portal (scripts/wayland-run.sh), the Server,
// and a viewer on its own Xvfb, in a private network namespace. The
// presenter's Client runs on the desktop's XWayland as a Qt program does
// there, and is driven with clicks.
#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "Harness.h"
#include "TestTitles.h"
#include "UiTexts.h"
#include "WaylandTestSupport.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

// On Wayland the list names each output.
const std::string kWaylandSharingTitle =
    "실습실 화면 공유 - [공유 중: 모니터 1 (1920x1080, HEADLESS-1)]";

struct WaylandEndToEnd : ::testing::Test {
    std::string outDir;
    std::string xwayland;
    Process server;
    Machine presenter, viewer;
    PictureClient picture;

    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(tmp != nullptr && display != nullptr) << "runs on scripts/wayland-run.sh";
        xwayland = display;
        outDir = std::string(tmp) + "/wayland-e2e";
        QDir().mkpath(QString::fromStdString(outDir));
        ASSERT_TRUE(ChooseOutput("HEADLESS-1"));
        ASSERT_TRUE(picture.Start("HEADLESS-1"));
        ASSERT_TRUE(server.Start({SERVER_PATH}, {}, outDir + "/server.out"));
        // The presenter's own window goes on the second output, out of the
        // captured picture.
        ASSERT_TRUE(Sway("focus output HEADLESS-2"));
        ASSERT_TRUE(presenter.Attach("presenter", outDir, xwayland));
        ASSERT_TRUE(viewer.Start("viewer", outDir, 1280, 720));
        ASSERT_TRUE(
            viewer.client.Start({CLIENT_PATH},
                                {"DISPLAY=" + viewer.display.name, "XDG_STATE_HOME=" + viewer.dir,
                                 "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="},
                                viewer.dir + "/client.out"));
    }
    void TearDown() override {
        if (HasFailure())
            PrintMachines({&presenter, &viewer});
    }
    bool StartPresenter(const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env = {"DISPLAY=" + xwayland, "XDG_STATE_HOME=" + presenter.dir,
                                        "QT_QPA_PLATFORM=xcb"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return presenter.client.Start({CLIENT_PATH}, env, presenter.dir + "/client.out");
    }
    // XWayland's root holds no picture, so the menu cannot be seen opening:
    // click the button, then the first item, until the title or deadline.
    bool Share(const std::string& untilTitle) {
        return WaitFor(
            [&] {
                presenter.ClickAt(70, 20);
                std::this_thread::sleep_for(700ms);
                presenter.ClickAt(50, 44);
                return WaitFor([&] { return presenter.HasTitle(untilTitle); }, 4s);
            },
            60s);
    }
};

TEST_F(WaylandEndToEnd, ViewerShowsTheWaylandDesktop) {
    QImage source = TestPicture(1920, 1080).convertToFormat(QImage::Format_RGB32);
    const std::string raw = outDir + "/source.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int y = 0; y < source.height(); ++y)
            out.write(reinterpret_cast<const char*>(source.constScanLine(y)), 1920 * 4);
    }
    ASSERT_TRUE(picture.Command("raw " + raw));

    ASSERT_TRUE(StartPresenter({}));
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&presenter, &viewer}, kIdleTitle, kDeadline, why)) << why;
    ASSERT_TRUE(Share(kWaylandSharingTitle)) << presenter.Titles();
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(kViewingTitle); }, kDeadline));

    QImage shown;
    double best = 0;
    WaitFor(
        [&] {
            best = std::max(best, PictureMatch(viewer, source, &shown));
            return best >= 30;
        },
        kDeadline);
    viewer.Save(shown, "viewer");
    std::printf("viewer picture: PSNR %.1f dB against the Wayland desktop's picture\n", best);
    EXPECT_GE(best, 30) << "the viewer does not show the Wayland desktop";
}

// The Client starts at every login: its window must not wait for the
// desktop's share dialog, which only a pick in the share menu brings up.
TEST_F(WaylandEndToEnd, WindowOpensAtOnceAndTheDialogWaitsForAPick) {
    ASSERT_TRUE(ChooseOutput("HEADLESS-1", 8));  // a user taking 8 s at the dialog
    const int dialogs = ChooserRuns();
    const auto started = Clock::now();
    ASSERT_TRUE(StartPresenter({}));
    ASSERT_TRUE(WaitFor(
        [&] {
            return presenter.HasTitle(ui_text::kTitleSearching) || presenter.HasTitle(kIdleTitle);
        },
        kDeadline))
        << presenter.Titles();
    const auto opened = Clock::now() - started;
    std::printf("window shown %lld ms after the start\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(opened).count()));
    EXPECT_LT(opened, 2s);
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&presenter}, kIdleTitle, kDeadline, why)) << why;
    EXPECT_EQ(ChooserRuns(), dialogs) << "the dialog came before any pick";

    ASSERT_TRUE(Share(kWaylandSharingTitle)) << presenter.Titles();
    EXPECT_TRUE(WaitFor([&] { return ChooserRuns() > dialogs; }, kDeadline))
        << "a pick did not ask the desktop";
}

TEST_F(WaylandEndToEnd, PresenterOnXWaylandShowsTheFailureBoxAndSendsNoVideo) {
    // A program that sees only DISPLAY, as one started from an X session's
    // habits would: it must not share XWayland's empty root.
    ASSERT_TRUE(StartPresenter({"WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="}));
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&presenter, &viewer}, kIdleTitle, kDeadline, why)) << why;
    ASSERT_TRUE(Share(ui_text::kCaptionShareFailed)) << presenter.Titles();
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(kIdleTitle); }, kDeadline))
        << "the share is not given back: " << viewer.Titles();
    std::this_thread::sleep_for(1s);
    const std::string log = presenter.Log();
    EXPECT_NE(log.find("Capture: the X server is XWayland"), std::string::npos) << log;
    EXPECT_EQ(log.find("Encoder: out"), std::string::npos) << "video was encoded";
    EXPECT_EQ(viewer.Log().find("Decoder:"), std::string::npos) << "the viewer received video";
}

}  // namespace
