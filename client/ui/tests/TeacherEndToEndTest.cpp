// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher in a locked lab end to end: the real Server with a lab key, a
// teacher password and the ask policy, and three real Clients (a teacher and
// two students, each on its own Xvfb display and with its own machine name)
// in a private network namespace. The teacher logs in through the window's
// dialog, answers requests both ways, stops a share, lets a student present
// and holds the viewers in full screen against their keys; an open lab
// offers no login.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BrowserTestSupport.h"
#include "Harness.h"
#include "LabTestSupport.h"
#include "MonitorListStandIn.h"
#include "OverlayEtc.h"
#include "TestTitles.h"
#include "UiTexts.h"
#include "WindowContent.h"
#include "protocol/Protocol.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

constexpr char kPassword[] = "chalk-42";
constexpr int kScreenWidth = 1280, kScreenHeight = 720;
const std::string kSharing = "실습실 화면 공유 - [공유 중: 모니터 1 (1280x720)]";

std::string OutputDir() {
    std::string dir = std::string(E2E_OUTPUT_DIR) + "/teacher";
    QDir().mkpath(QString::fromStdString(dir));
    return dir;
}

// The server's command line: its teacher password set first the way an
// administrator sets it (--set-teacher-password into /etc/vantrel, which
// lies in the process's own overlay of /etc, so the machine's stays as it
// is), then the server itself with the test's arguments.
std::string TeacherServerCommand(const std::string& password, const std::string& arguments) {
    const std::string server = SERVER_PATH;
    return "printf '%s\\n' " + password + " | " + server +
           " --set-teacher-password --password-stdin && exec " + server + " " + arguments;
}

// Nothing listens on the server's port (a server of the test before has
// gone).
bool TcpPortFree() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kTcpPort);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return free;
}

QPoint Centre(const ButtonRect& r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
}

struct TeacherEndToEndTest : ::testing::Test {
    std::string outDir = OutputDir();
    TestLab lab;
    Process server;
    std::string serverOut;
    Machine teacher, studentA, studentB;

    // The server, locked unless open, with the teacher's password and policy.
    void StartServer(bool locked, const std::string& policy) {
        serverOut = outDir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                    "-server.out";
        std::remove(serverOut.c_str());
        ASSERT_TRUE(lab.ok) << lab.why;
        const std::string conf = outDir + "/server.conf";
        std::ofstream(conf, std::ios::trunc) << "# the test's lab\npresenting = " << policy << "\n";
        ASSERT_TRUE(WaitFor(TcpPortFree, kDeadline)) << "the last test's server still runs";
        ASSERT_TRUE(OverlayEtc::Shared().ready) << "no private /etc for the teacher password";
        std::filesystem::create_directories("/etc/vantrel");
        const std::string command = TeacherServerCommand(
            kPassword, "--config " + conf + (locked ? " --lab-key " + lab.keyPath : ""));
        // On a terminal (script's), where the server prints its console lines.
        ASSERT_TRUE(server.Start({"/usr/bin/script", "-q", "-f", "-c", command, "/dev/null"}, {},
                                 serverOut));
        const std::string ready = locked ? "실습실 키: 잠금" : "9520";
        ASSERT_TRUE(WaitFor([&] { return Console().find(ready) != std::string::npos; }, kDeadline))
            << Console();
    }
    std::string Console() { return ReadFile(serverOut); }

    // A client with its own machine name (its own UTS namespace), locked
    // with the lab's key unless open.
    void StartMachine(Machine& m, const std::string& machineName, bool locked) {
        ASSERT_TRUE(m.Start(machineName, outDir, kScreenWidth, kScreenHeight));
        std::vector<std::string> env;
        if (locked)
            env.push_back("VANTREL_LAB_KEY=" + lab.keyPath);
        ASSERT_TRUE(
            m.StartClientCommand({"/usr/bin/unshare", "-u", "/bin/sh", "-c",
                                  "hostname \"$0\" && exec \"$1\"", machineName, CLIENT_PATH},
                                 env));
        ASSERT_TRUE(WaitFor([&] { return m.HasTitle(kIdleTitle); }, kDeadline))
            << m.name << ": " << m.Titles() << m.Log();
    }

    // The colour at a point of the window's client area.
    static QColor ColourAt(Machine& m, QPoint p) { return m.Window().pixelColor(p); }
    // A button stands there: not the strip's plain colour.
    static bool ButtonAt(Machine& m, const ButtonRect& r) {
        const QColor strip(kTopStripColour.red, kTopStripColour.green, kTopStripColour.blue);
        return ColourAt(m, Centre(r)) != strip;
    }
    // The presenter's title, with the browsers' code after it in a locked lab.
    static bool Presents(Machine& m) {
        for (const std::string& title : m.display.WindowTitles()) {
            if (title.rfind(kSharing, 0) == 0)
                return true;
        }
        return false;
    }
    // The browsers' code in the presenter's title, when the server sends one.
    std::string ViewCode() {
        const std::string withCode = kSharing + ui_text::kViewCodePrefix;
        for (const std::string& title : studentA.display.WindowTitles()) {
            if (title.rfind(withCode, 0) == 0)
                return title.substr(withCode.size());
        }
        return "";
    }
    static bool Click(Machine& m, const ButtonRect& r) {
        const QPoint c = Centre(r);
        return m.ClickAt(c.x(), c.y());
    }
    // A window titled title shows on m's display (a dialog, a box).
    static bool Shows(Machine& m, const std::string& title) {
        xcb_window_t w = 0;
        QRect where;
        return m.display.FindWindow(title, w, where);
    }
    // m's main window covers its whole screen with this title.
    static bool FullScreenWith(Machine& m, const std::string& title) {
        return m.HasTitle(title) && m.where == QRect(0, 0, kScreenWidth, kScreenHeight);
    }

    void LogIn(const std::string& password) {
        ASSERT_TRUE(Click(teacher, kTeacherLoginButtonRect));
        ASSERT_TRUE(
            WaitFor([&] { return Shows(teacher, ui_text::kTeacherLoginButton); }, kDeadline))
            << teacher.Titles();
        ASSERT_TRUE(teacher.display.Type(password));
        ASSERT_TRUE(teacher.display.Key("Return"));
    }

    void TearDown() override {
        if (HasFailure()) {
            PrintMachines({&teacher, &studentA, &studentB});
            std::printf("---- server console\n%s\n", Console().c_str());
        }
    }
};

TEST_F(TeacherEndToEndTest, TheTeacherRunsTheClass) {
    StartServer(true, "ask");
    StartMachine(teacher, "PC-01", true);
    StartMachine(studentA, "PC-12", true);
    StartMachine(studentB, "PC-13", true);
    for (Machine* m : {&teacher, &studentA, &studentB}) {
        ASSERT_TRUE(WaitFor([&] { return ButtonAt(*m, kTeacherLoginButtonRect); }, kDeadline))
            << m->name << " offers no teacher login";
    }

    // A wrong password: the box says so; then the right one.
    LogIn("wrong");
    ASSERT_TRUE(WaitFor([&] { return Shows(teacher, ui_text::kCaptionTeacher); }, kDeadline))
        << teacher.Titles();
    ASSERT_TRUE(teacher.display.Key("Return"));
    LogIn(kPassword);
    ASSERT_TRUE(WaitFor([&] { return ButtonAt(teacher, kTeacherPresentButtonRect); }, kDeadline))
        << "the teacher's buttons did not come";
    EXPECT_NE(Console().find("로그인"), std::string::npos) << Console();
    for (Machine* m : {&teacher, &studentA, &studentB})
        EXPECT_EQ(m->Log().find(kPassword), std::string::npos) << m->name << " logged it";
    EXPECT_EQ(Console().find(kPassword), std::string::npos);

    // Ask, allowed: the student presents, the others watch it.
    ASSERT_TRUE(studentA.OpenShareMenu(kDeadline));
    ASSERT_TRUE(studentA.ChooseFirstMonitor());
    ASSERT_TRUE(WaitFor([&] { return Shows(teacher, ui_text::kCaptionTeacher); }, kDeadline))
        << "no prompt: " << teacher.Titles();
    EXPECT_NE(studentA.Log().find("share notice 1"), std::string::npos) << "not told to wait";
    ASSERT_TRUE(teacher.display.Key("Return"));  // 허락, the default
    ASSERT_TRUE(WaitFor([&] { return Presents(studentA); }, kDeadline)) << studentA.Titles();
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&teacher, &studentB}, kViewingTitle, kDeadline, why)) << why;

    // The teacher stops it: the student is told, everybody is idle again.
    ASSERT_TRUE(Click(teacher, kTeacherStopButtonRect));
    ASSERT_TRUE(WaitFor([&] { return Shows(studentA, ui_text::kCaptionTeacher); }, kDeadline))
        << studentA.Titles();
    ASSERT_TRUE(studentA.display.Key("Return"));
    ASSERT_TRUE(AllHaveTitle({&teacher, &studentA, &studentB}, kIdleTitle, kDeadline, why)) << why;

    // Ask, denied (Esc answers no): the student's refusal box.
    ASSERT_TRUE(studentB.OpenShareMenu(kDeadline));
    ASSERT_TRUE(studentB.ChooseFirstMonitor());
    ASSERT_TRUE(WaitFor([&] { return Shows(teacher, ui_text::kCaptionTeacher); }, kDeadline));
    ASSERT_TRUE(teacher.display.Key("Escape"));
    ASSERT_TRUE(WaitFor([&] { return Shows(studentB, ui_text::kCaptionNotice); }, kDeadline))
        << studentB.Titles();
    EXPECT_NE(studentB.Log().find("share notice 3"), std::string::npos) << studentB.Log();
    ASSERT_TRUE(studentB.display.Key("Return"));
    EXPECT_TRUE(studentB.HasTitle(kIdleTitle));

    // The teacher lets the menu's first student present: it shares at once.
    ASSERT_TRUE(Click(teacher, kTeacherPresentButtonRect));
    ASSERT_TRUE(WaitFor(
        [&] {
            return MeanBrightness(teacher.Window(),
                                  QRect(kTeacherPresentButtonRect.x + 4, 36, 100, 14)) > 150;
        },
        kDeadline))
        << "the menu did not open";
    ASSERT_TRUE(teacher.ClickAt(kTeacherPresentButtonRect.x + 40, 44));
    Machine* presenter = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            presenter = Presents(studentA) ? &studentA : Presents(studentB) ? &studentB : nullptr;
            return presenter != nullptr;
        },
        kDeadline))
        << "nobody presents";
    Machine& viewer = presenter == &studentA ? studentB : studentA;
    EXPECT_NE(presenter->Log().find("share notice 7"), std::string::npos);
    ASSERT_TRUE(AllHaveTitle({&teacher, &viewer}, kViewingTitle, kDeadline, why)) << why;

    // Every viewer in full screen: held against F11, Esc and a double
    // click; the teacher and the presenter stay as they are.
    const QRect windowed = viewer.where;
    ASSERT_TRUE(Click(teacher, kTeacherFullScreenButtonRect));
    ASSERT_TRUE(
        WaitFor([&] { return FullScreenWith(viewer, ui_text::kTitleViewingForced); }, kDeadline))
        << viewer.Titles();
    // Each on its own (F11 and a double click would undo each other);
    // nothing to wait for: the window must stay as it is for a while.
    const std::vector<std::pair<const char*, std::function<bool()>>> inputs = {
        {"F11", [&] { return viewer.display.Key("F11"); }},
        {"Esc", [&] { return viewer.display.Key("Escape"); }},
        {"a double click",
         [&] { return viewer.display.Click(kScreenWidth / 2, kScreenHeight / 2, 2); }},
    };
    for (const auto& [name, input] : inputs) {
        ASSERT_TRUE(input()) << name;
        EXPECT_FALSE(
            WaitFor([&] { return !FullScreenWith(viewer, ui_text::kTitleViewingForced); }, 1500ms))
            << name << " took the viewer out of the teacher's full screen";
    }
    EXPECT_TRUE(teacher.HasTitle(kViewingTitle)) << teacher.Titles();
    EXPECT_NE(teacher.where.size(), QSize(kScreenWidth, kScreenHeight));
    EXPECT_TRUE(Presents(*presenter));

    // A viewer that comes again goes full screen again.
    viewer.client.Kill(SIGKILL);
    ASSERT_TRUE(viewer.client.Wait(kDeadline));
    ASSERT_TRUE(
        viewer.StartClientCommand({"/usr/bin/unshare", "-u", "/bin/sh", "-c",
                                   "hostname \"$0\" && exec \"$1\"", viewer.name, CLIENT_PATH},
                                  {"VANTREL_LAB_KEY=" + lab.keyPath}));
    ASSERT_TRUE(
        WaitFor([&] { return FullScreenWith(viewer, ui_text::kTitleViewingForced); }, kDeadline))
        << viewer.Titles();

    // Released: back to the window.
    ASSERT_TRUE(Click(teacher, kTeacherFullScreenButtonRect));
    ASSERT_TRUE(WaitFor(
        [&] { return viewer.HasTitle(kViewingTitle) && viewer.where.size() == windowed.size(); },
        kDeadline))
        << viewer.Titles();
    EXPECT_NE(Console().find("모두 전체 화면"), std::string::npos);
    EXPECT_NE(Console().find("전체 화면 해제"), std::string::npos);
}

// A browser page of the same lab, let in with the presenter's code, shows
// one big button while the teacher holds everybody in full screen; the
// button (a click, as the Fullscreen API wants) puts the picture in full
// screen, and the button goes when the teacher lets go.
TEST_F(TeacherEndToEndTest, TheBrowserPageOffersTheTeachersFullScreen) {
    if (ChromiumPath().empty())
        GTEST_SKIP() << "chromium is not installed";
    StartServer(true, "anyone");
    StartMachine(teacher, "PC-01", true);
    StartMachine(studentA, "PC-12", true);
    LogIn(kPassword);
    ASSERT_TRUE(WaitFor([&] { return ButtonAt(teacher, kTeacherPresentButtonRect); }, kDeadline));
    ASSERT_TRUE(studentA.OpenShareMenu(kDeadline));
    ASSERT_TRUE(studentA.ChooseFirstMonitor());
    ASSERT_TRUE(WaitFor([&] { return Presents(studentA) || !ViewCode().empty(); }, kDeadline))
        << studentA.Titles();

    // The page of a locked lab asks for the presenter's code (its title
    // shows it), an open page goes straight to the picture.
    Browser browser;
    browser.devTools = true;
    ASSERT_TRUE(browser.Start("https://127.0.0.1:9523/", {"--ignore-certificate-errors"}));
    auto evaluate = [&](const char* expression, const char* value) {
        return WaitFor([&] { return browser.Evaluate(expression) == value; }, kDeadline);
    };
    const char* buttonShown = "!document.getElementById('teacherFullscreen').hidden";
    ASSERT_TRUE(
        evaluate("document.getElementById('status').hidden || "
                 "!document.getElementById('codeForm').hidden",
                 "true"));
    if (browser.Evaluate("!document.getElementById('codeForm').hidden") == "true") {
        ASSERT_TRUE(WaitFor([&] { return !ViewCode().empty(); }, kDeadline));
        ASSERT_TRUE(browser.Type(ViewCode()));
        ASSERT_TRUE(evaluate("document.getElementById('codeForm').hidden", "true"));
    }
    EXPECT_EQ(browser.Evaluate(buttonShown), "false") << "the button before the rule";

    ASSERT_TRUE(Click(teacher, kTeacherFullScreenButtonRect));
    ASSERT_TRUE(evaluate(buttonShown, "true")) << "no button on the teacher's rule";
    // A real click in the middle of the page, where the button stands.
    const std::string size = browser.Evaluate("innerWidth + ',' + innerHeight");
    const std::string quoted = size.size() > 2 ? size.substr(1, size.size() - 2) : size;
    const int x = std::atoi(quoted.c_str()) / 2;
    const int y = std::atoi(quoted.c_str() + quoted.find(',') + 1) / 2;
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        ASSERT_FALSE(browser
                         .Command("Input.dispatchMouseEvent",
                                  std::string("{\"type\":\"") + type + "\",\"x\":" +
                                      std::to_string(x) + ",\"y\":" + std::to_string(y) +
                                      ",\"button\":\"left\",\"clickCount\":1}",
                                  true)
                         .empty());
    }
    EXPECT_TRUE(
        evaluate("document.fullscreenElement ? document.fullscreenElement.id : ''", "\"stage\""))
        << "the button did not put the picture in full screen";

    ASSERT_TRUE(Click(teacher, kTeacherFullScreenButtonRect));
    EXPECT_TRUE(evaluate(buttonShown, "false")) << "the button stayed after the release";
    browser.Stop();
}

// An open lab: the same server and password, no lab key: no login button,
// and the client never hears of a teacher.
TEST_F(TeacherEndToEndTest, AnOpenLabOffersNoTeacherLogin) {
    StartServer(false, "anyone");
    StartMachine(teacher, "PC-01", false);
    // The share button is drawn, the login's place stays the strip's.
    ASSERT_TRUE(WaitFor([&] { return ButtonAt(teacher, kShareButtonRect); }, kDeadline));
    EXPECT_FALSE(WaitFor([&] { return ButtonAt(teacher, kTeacherLoginButtonRect); }, 3s));
    EXPECT_EQ(teacher.Log().find("teacher state"), std::string::npos) << teacher.Log();
}

}  // namespace
