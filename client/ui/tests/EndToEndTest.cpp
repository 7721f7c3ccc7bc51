// SPDX-License-Identifier: GPL-3.0-or-later
// The product's acceptance test: one Server and three Clients, each client
// on its own Xvfb display, in a private network namespace; the presenter is
// driven with clicks and every check is made on screenshots.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Harness.h"
#include "MonitorListStandIn.h"
#include "Painting.h"
#include "TestTitles.h"
#include "UiTexts.h"
#include "core/ClientState.h"
#include "core/KernelServices.h"
#include "core/PresenterState.h"
#include "protocol/PeerNames.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

constexpr int kPresenterWidth = 1920, kPresenterHeight = 1080;

std::string OutputDir() {
    std::string dir = std::string(E2E_OUTPUT_DIR);
    QDir().mkpath(QString::fromStdString(dir));
    return dir;
}

struct EndToEndTest : ::testing::Test {
    std::string outDir = OutputDir();
    std::vector<std::string> serverCommand = {SERVER_PATH};
    Process server;
    Machine presenter, viewer, late;
    QImage picture = TestPicture(kPresenterWidth, kPresenterHeight);

    void SetUp() override {
        ASSERT_TRUE(server.Start(serverCommand, {}, outDir + "/server.out"));
        ASSERT_TRUE(presenter.Start("presenter", outDir, kPresenterWidth, kPresenterHeight));
        ASSERT_TRUE(viewer.Start("viewer", outDir, 1280, 720));
        ASSERT_TRUE(late.Start("late", outDir, 1280, 720));
        ASSERT_TRUE(presenter.display.SetBackground(picture));
    }

    void TearDown() override {
        if (HasFailure()) {
            PrintMachines({&presenter, &viewer, &late});
            for (Machine* m : {&presenter, &viewer, &late})
                m->Save(m->display.Screenshot(), "at-failure");
        }
    }

    double WaitForPicture(Machine& m, std::chrono::milliseconds timeout, QImage* shown,
                          const QRect& region = {}) {
        return e2e::WaitForPicture(m, presenter.display, timeout, shown, region);
    }

    // Idle, connected: the strip and the status text, no picture.
    void ExpectStatusScreen(Machine& m, const std::string& what) {
        ASSERT_TRUE(WaitFor([&] { return m.HasTitle(kIdleTitle); }, kDeadline))
            << m.name << ": " << m.Titles();
        // The same paint, done here, without the server label below.
        ResetClientStateForTesting();
        clientState.connected = true;
        QImage expected(m.where.size(), QImage::Format_RGB32);
        QPainter painter(&expected);
        PaintClientArea(painter, expected.width(), expected.height());
        painter.end();
        QRect lines(0, 40, expected.width(), 50);
        QImage shown;
        bool matched = WaitForWindowLines(m, expected, lines, kDeadline, shown);
        m.Save(shown, what);
        EXPECT_TRUE(matched) << m.name << " does not show the connected status text";
        // The strip right of the button, and nothing of the picture below the text.
        QRect strip(300, 2, 500, 30);
        EXPECT_EQ(shown.copy(strip), expected.copy(strip)) << m.name;
        QRect below(0, 160, shown.width(), shown.height() - 160);
        EXPECT_EQ(shown.copy(below), expected.copy(below)) << m.name;
    }

    void OpenShareMenu(Machine& m) {
        ASSERT_TRUE(m.OpenShareMenu(kDeadline)) << m.name << ": no menu";
    }
    void ChooseFirstMonitor(Machine& m) { ASSERT_TRUE(m.ChooseFirstMonitor()); }
};

TEST_F(EndToEndTest, ShareViewJoinLateRefuseStopAndLosePresenter) {
    ASSERT_TRUE(presenter.StartClient(CLIENT_PATH));
    ASSERT_TRUE(viewer.StartClient(CLIENT_PATH));
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&presenter, &viewer}, kIdleTitle, kDeadline, why)) << why;
    for (Machine* m : {&presenter, &viewer})
        EXPECT_EQ(m->where.size(), QSize(1024, 640));

    // Both open the menu while idle; the presenter chooses first, so the
    // other's choice, made after it became a viewer, is refused.
    OpenShareMenu(presenter);
    OpenShareMenu(viewer);
    presenter.Save(presenter.display.Screenshot(), "menu");
    ChooseFirstMonitor(presenter);
    ASSERT_TRUE(WaitFor([&] { return presenter.HasTitle(kSharingTitle); }, kDeadline))
        << presenter.Titles();
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(kViewingTitle); }, kDeadline))
        << viewer.Titles();

    ChooseFirstMonitor(viewer);
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(ui_text::kCaptionNotice); }, kDeadline))
        << "no refusal box: " << viewer.Titles();
    viewer.Save(viewer.display.Screenshot(), "refused");
    xcb_window_t box = 0;
    QRect boxWhere;
    ASSERT_TRUE(viewer.display.FindWindow(ui_text::kCaptionNotice, box, boxWhere));
    viewer.display.RequestClose(box);
    EXPECT_TRUE(WaitFor([&] { return !viewer.HasTitle(ui_text::kCaptionNotice); }, kDeadline));
    EXPECT_TRUE(viewer.HasTitle(kViewingTitle)) << "a refusal changes nothing";
    EXPECT_TRUE(presenter.HasTitle(kSharingTitle));

    QImage shown;
    double psnr = WaitForPicture(viewer, kDeadline, &shown);
    viewer.Save(shown, "viewer");
    presenter.Save(presenter.display.Screenshot(), "presenter");
    EXPECT_GE(psnr, 30) << "the viewer does not show the presenter's screen";
    std::printf("viewer picture: PSNR %.1f dB\n", psnr);

    // A late joiner starts from the server's cached pictures.
    ASSERT_TRUE(late.StartClient(CLIENT_PATH));
    ASSERT_TRUE(WaitFor([&] { return late.HasTitle(kViewingTitle); }, kDeadline)) << late.Titles();
    auto joined = Clock::now();
    psnr = WaitForPicture(late, kDeadline, &shown);
    auto firstPicture =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - joined);
    late.Save(shown, "late");
    EXPECT_GE(psnr, 30) << "the late joiner does not show the picture";
#ifndef E2E_SANITIZED
    // Sanitizer builds decode the cached pictures too slowly to say.
    EXPECT_LE(firstPicture.count(), 1000) << "late joiner waited for its picture";
#endif
    std::printf("late joiner: picture %lld ms after it became a viewer (PSNR %.1f dB)\n",
                static_cast<long long>(firstPicture.count()), psnr);

    // A double click makes the viewer's window cover its monitor, with the
    // picture scaled up to it; Esc brings the window back.
    ASSERT_TRUE(late.ClickAt(500, 300, 2));
    ASSERT_TRUE(WaitFor(
        [&] { return late.HasTitle(kViewingTitle) && late.where == QRect(0, 0, 1280, 720); },
        kDeadline))
        << "not full screen: " << late.where.width() << "x" << late.where.height();
    psnr = WaitForPicture(late, kDeadline, &shown);
    late.Save(shown, "full-screen");
    EXPECT_GE(psnr, 30) << "the full-screen picture does not match";
    ASSERT_TRUE(late.display.Key("Escape"));
    EXPECT_TRUE(WaitFor(
        [&] { return late.HasTitle(kViewingTitle) && late.where.size() == QSize(1024, 640); },
        kDeadline))
        << "still " << late.where.width() << "x" << late.where.height();

    // Stop: everybody back to the connected status text.
    ASSERT_TRUE(presenter.ClickAt(155 + 55, 6 + 14));
    for (Machine* m : {&presenter, &viewer, &late})
        ExpectStatusScreen(*m, "stopped");

    // Share again, then the presenter's process dies.
    OpenShareMenu(presenter);
    ChooseFirstMonitor(presenter);
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(kViewingTitle); }, kDeadline));
    EXPECT_GE(WaitForPicture(viewer, kDeadline, &shown), 30);
    presenter.client.Kill(SIGKILL);
    for (Machine* m : {&viewer, &late})
        ExpectStatusScreen(*m, "presenter-gone");

    // Closing a connected window ends the program with code 0.
    ASSERT_TRUE(viewer.HasTitle(kIdleTitle));
    auto closing = Clock::now();
    viewer.display.RequestClose(viewer.window);
    ASSERT_TRUE(viewer.client.Wait(kDeadline)) << "still running after the window closed";
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing);
    EXPECT_EQ(viewer.client.exitCode, 0);
#ifndef E2E_SANITIZED
    // The network thread may finish its one-second pause first.
    EXPECT_LE(took.count(), 2500) << "closing took too long";
#endif
    std::printf("viewer ended %lld ms after its window was closed\n",
                static_cast<long long>(took.count()));
    EXPECT_NE(viewer.Log().find("Network: disconnected"), std::string::npos);
}

// Without a display the window cannot be made: exit code 1, nothing else.
// (The toolkit's own options, such as -platform, are refused as a wrong
// command line before the toolkit starts; program_options covers that.)
TEST(ClientProgramTest, ExitsWithOneWhenTheWindowCannotBeCreated) {
    const std::vector<std::string> commandLines[] = {
        {CLIENT_PATH},
    };
    for (const std::vector<std::string>& argv : commandLines) {
        SCOPED_TRACE(argv.size());
        std::string dir = OutputDir() + "/no-display";
        QDir().mkpath(QString::fromStdString(dir));
        Process client;
        ASSERT_TRUE(client.Start(argv,
                                 {"DISPLAY=:9999", "QT_QPA_PLATFORM=xcb", "XDG_STATE_HOME=" + dir},
                                 dir + "/client.out"));
        ASSERT_TRUE(client.Wait(kDeadline)) << "still running";
        EXPECT_EQ(client.exitCode, 1) << ReadFile(dir + "/client.out");
    }
}

// On a desktop's display with no platform named, as a user starts it, the
// window opens (the check for a graphical session lets it through).
TEST(ClientProgramTest, OpensItsWindowOnADisplayWithNoPlatformNamed) {
    Machine desktop;
    ASSERT_TRUE(desktop.Start("no-platform", OutputDir(), 800, 600));
    ASSERT_TRUE(
        desktop.client.Start({CLIENT_PATH},
                             {"DISPLAY=" + desktop.display.name, "XDG_STATE_HOME=" + desktop.dir,
                              "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE=x11"},
                             desktop.dir + "/client.out"));
    EXPECT_TRUE(WaitFor([&] { return desktop.HasTitle(ui_text::kTitleSearching); }, kDeadline))
        << desktop.Titles() << ReadFile(desktop.dir + "/client.out");
}

// A presenter with two monitors side by side switches the shared one with
// "모니터 변경 ▼"; the viewer follows.
TEST_F(EndToEndTest, ChangeMonitorWhileSharing) {
    const QRect left(0, 0, 960, 1080), right(960, 0, 960, 1080);
    for (const char* monitor : {"L 960/254x1080/286+0+0", "R 960/254x1080/286+960+0"}) {
        Process xrandr;
        std::string spec = monitor;
        std::string name = spec.substr(0, 1), geometry = spec.substr(2);
        ASSERT_TRUE(xrandr.Start({"/usr/bin/xrandr", "--setmonitor", name, geometry, "none"},
                                 {"DISPLAY=" + presenter.display.name},
                                 presenter.dir + "/xrandr.out"));
        ASSERT_TRUE(xrandr.Wait(kDeadline));
        ASSERT_EQ(xrandr.exitCode, 0);
    }
    ASSERT_TRUE(presenter.StartClient(CLIENT_PATH));
    ASSERT_TRUE(viewer.StartClient(CLIENT_PATH));
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&presenter, &viewer}, kIdleTitle, kDeadline, why)) << why;
    OpenShareMenu(presenter);
    ChooseFirstMonitor(presenter);
    ASSERT_TRUE(WaitFor(
        [&] {
            return presenter.HasTitle(
                "실습실 화면 공유 - [공유 중: 모니터 1 (960x1080, 주 모니터)]");
        },
        kDeadline))
        << presenter.Titles();
    QImage shown;
    EXPECT_GE(WaitForPicture(viewer, kDeadline, &shown, left), 30) << "left monitor not shown";
    viewer.Save(shown, "left-monitor");

    // The change menu opens under "모니터 변경 ▼", in the same place; the
    // second item by keyboard.
    OpenShareMenu(presenter);
    presenter.Save(presenter.display.Screenshot(), "change-menu");
    for (const char* key : {"Down", "Down", "Return"})
        ASSERT_TRUE(presenter.display.Key(key));
    ASSERT_TRUE(WaitFor(
        [&] {
            return presenter.HasTitle("실습실 화면 공유 - [공유 중: 모니터 2 (960x1080, 오른쪽)]");
        },
        kDeadline))
        << presenter.Titles();
    EXPECT_GE(WaitForPicture(viewer, kDeadline, &shown, right), 30) << "right monitor not shown";
    viewer.Save(shown, "right-monitor");
    EXPECT_LT(PictureMatch(viewer, presenter.display.Screenshot().copy(left), nullptr), 25)
        << "still the left monitor";
    EXPECT_TRUE(viewer.HasTitle(kViewingTitle));

    // F11 fills the monitor the window overlaps most, even with the window's
    // centre past the desktop's right edge; Esc puts it back.
    const std::string title = "실습실 화면 공유 - [공유 중: 모니터 2 (960x1080, 오른쪽)]";
    const QRect moved(1500, 100, 1024, 640);
    presenter.display.Move(presenter.window, moved.x(), moved.y());
    ASSERT_TRUE(
        WaitFor([&] { return presenter.HasTitle(title) && presenter.where == moved; }, kDeadline));
    ASSERT_TRUE(presenter.ClickAt(200, 300));  // the pointer over the window takes the keys
    ASSERT_TRUE(presenter.display.Key("F11"));
    EXPECT_TRUE(
        WaitFor([&] { return presenter.HasTitle(title) && presenter.where == right; }, kDeadline))
        << "full screen at " << presenter.where.x() << "," << presenter.where.y() << " "
        << presenter.where.width() << "x" << presenter.where.height();
    ASSERT_TRUE(presenter.display.Key("Escape"));
    EXPECT_TRUE(
        WaitFor([&] { return presenter.HasTitle(title) && presenter.where == moved; }, kDeadline));
}

// Who presents, end to end: the presenter's machine and user names reach
// the viewer's window and the server's console. The machine is named in a
// UTS namespace of this test (Clients and Server inherit it), and the
// server runs on a terminal (script) so its console lines are kept.
struct NamedEndToEndTest : EndToEndTest {
    const std::string machine = "실습실-PC01";
    const std::string consoleLog = outDir + "/server-console.out";
    bool named = false;
    NamedEndToEndTest() {
        named = ::unshare(CLONE_NEWUTS) == 0 && ::sethostname(machine.data(), machine.size()) == 0;
        std::remove(consoleLog.c_str());
        serverCommand = {"/usr/bin/script", "-qfec", std::string("exec ") + SERVER_PATH,
                         consoleLog};
    }
    void SetUp() override {
        if (!named)
            GTEST_SKIP() << "cannot name the machine in a UTS namespace here";
        EndToEndTest::SetUp();
    }
    // The strip as this machine's own paint draws it for that presenter.
    QImage ExpectedStrip(const QSize& window, const PeerNames& names) {
        ResetClientStateForTesting();
        clientState.role = ShareRole::Viewing;
        SetPresenter({names, "127.0.0.1"}, true);
        QImage expected(window, QImage::Format_RGB32);
        QPainter painter(&expected);
        PaintClientArea(painter, expected.width(), expected.height());
        painter.end();
        ResetClientStateForTesting();
        return expected.copy(0, 0, expected.width(), kTopStripHeight);
    }
};

TEST_F(NamedEndToEndTest, ViewersAndTheConsoleNameThePresenter) {
    ASSERT_TRUE(presenter.StartClient(CLIENT_PATH));
    ASSERT_TRUE(viewer.StartClient(CLIENT_PATH));
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&presenter, &viewer}, kIdleTitle, kDeadline, why)) << why;
    const PeerNames names{CleanPeerName(LocalMachineName()), CleanPeerName(LocalUserName())};
    ASSERT_EQ(names.machine, machine);
    ASSERT_FALSE(names.user.empty());
    const std::string label = names.user + " (" + machine + ")";
    EXPECT_TRUE(WaitFor(
        [&] {
            return ReadFile(consoleLog).find("[이름] 127.0.0.1 - " + label) != std::string::npos;
        },
        kDeadline))
        << ReadFile(consoleLog);

    OpenShareMenu(presenter);
    ChooseFirstMonitor(presenter);
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(kViewingTitle); }, kDeadline))
        << viewer.Titles();
    EXPECT_TRUE(presenter.HasTitle(kSharingTitle)) << "titles stay as they were";

    // "발표: root (실습실-PC01)" in the viewer's strip, the picture below it.
    const QImage expected = ExpectedStrip(viewer.where.size(), names);
    const QImage other = ExpectedStrip(viewer.where.size(), {"PC-99", "다른 사람"});
    QImage shown;
    bool matched = WaitFor(
        [&] {
            shown = viewer.Window();
            return Psnr(shown.copy(0, 0, shown.width(), kTopStripHeight), expected) >= 30;
        },
        kDeadline);
    viewer.Save(shown, "named-strip");
    EXPECT_TRUE(matched) << "the viewer's strip does not name the presenter";
    EXPECT_LT(Psnr(shown.copy(0, 0, shown.width(), kTopStripHeight), other), 30)
        << "the comparison cannot tell names apart";
    EXPECT_EQ(ViewerStripHeight(shown), kTopStripHeight);
    double psnr = WaitForPicture(viewer, kDeadline, &shown);
    EXPECT_GE(psnr, 30) << "the picture below the strip";

    // The presenter stops: the strip goes with the share.
    ASSERT_TRUE(presenter.ClickAt(kStopShareButtonRect.x + 10, kStopShareButtonRect.y + 10));
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(kIdleTitle); }, kDeadline));
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(consoleLog).find("[공유 종료]") != std::string::npos; }, kDeadline));
}

}  // namespace
