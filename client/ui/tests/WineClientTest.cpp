// SPDX-License-Identifier: GPL-3.0-or-later
// Client.exe under Wine on a private Xvfb, against a real server: a viewer
// showing a stream made by the ffmpeg tool, the share menu and the denied
// box, the missing encoder's capture-failure box (also against a scripted
// server that never answers the ShareStop), Client.exe without Media
// Foundation, and a Linux Client presenting through Server.exe or a locked
// Linux Server or Server.exe to a Client.exe viewer. Runs inside one
// Wine session and network namespace (scripts/stages/40-windows.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FfmpegStream.h"
#include "Harness.h"
#include "NetTestSupport.h"
#include "TestSockets.h"
#include "UiTexts.h"
#include "WindowContent.h"
#include "lab/SecureChannel.h"
#include "protocol/Protocol.h"

namespace {

using namespace std::chrono_literals;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The log Client.exe writes in the prefix's temporary folder (shared by
// the sessions that run side by side, so only lines no other test writes
// are looked for).
std::string WineClientLog() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path users = fs::path(Env("WINE_PREFIX_DIR")) / "drive_c" / "users";
    for (const auto& user : fs::directory_iterator(users, error)) {
        for (fs::path temp : {fs::path("Temp"), fs::path("AppData") / "Local" / "Temp"}) {
            fs::path log = user.path() / temp / "VantrelClient.log";
            if (fs::exists(log, error))
                return e2e::ReadFile(log.string());
        }
    }
    return "";
}

// The message boxes of the Wine session, as dialog_texts.exe (built beside
// Client.exe) reads them: "caption<TAB>text" records, each ended by a NUL.
std::string DialogTexts(const std::string& dir) {
    std::string tool =
        (std::filesystem::path(Env("CLIENT_EXE")).parent_path() / "dialog_texts.exe").string();
    e2e::Process run;
    const std::string out = dir + "/dialog-texts.out";
    if (!run.Start({Env("WINE_RUN"), tool}, {}, out) || !run.Wait(60s))
        return "";
    return e2e::ReadFile(out);
}

// Pixels of the notice's colour, or of it blended into the background.
int NoticePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            count += qRed(p) > qBlue(p) + 60 ? 1 : 0;
        }
    }
    return count;
}

struct Connection {
    int fd = -1;
    Connection() {
        e2e::WaitFor([&] { return (fd = ConnectLoopback(kTcpPort)) >= 0; }, 60s);
    }
    ~Connection() {
        if (fd >= 0)
            close(fd);
    }
    // Reads until a message of this type; every message read goes to seen.
    bool WaitFor(MessageType type, std::chrono::milliseconds timeout,
                 std::vector<Message>* seen = nullptr) {
        auto end = e2e::Clock::now() + timeout;
        while (e2e::Clock::now() < end) {
            std::optional<Message> m = ReadMessage(fd, 500ms);
            if (!m)
                continue;
            if (seen != nullptr)
                seen->push_back(*m);
            if (m->type == T(type))
                return true;
        }
        return false;
    }
};

struct WineClientTest : ::testing::Test {
    std::string dir;
    e2e::Process server;
    e2e::Machine viewer;  // Client.exe, on the session's display

    void SetUp() override {
        if (Env("WINE_RUN").empty() || Env("CLIENT_EXE").empty() || Env("DISPLAY").empty())
            GTEST_SKIP() << "run by scripts/stages/40-windows.sh (WINE_RUN, CLIENT_EXE, DISPLAY)";
        // Screenshots and logs stay in TEST_OUTPUT_DIR (else /tmp).
        std::string parent = Env("TEST_OUTPUT_DIR").empty() ? "/tmp" : Env("TEST_OUTPUT_DIR");
        std::vector<char> pattern(parent.begin(), parent.end());
        for (char c : std::string("/wine-client-XXXXXX"))
            pattern.push_back(c);
        pattern.push_back('\0');
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern.data();
    }
    void StartServer(bool windows, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {e2e::ProgramFolder() + "/Server"};
        if (windows)
            argv = {Env("WINE_RUN"), Env("SERVER_EXE")};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(server.Start(argv, {}, dir + "/server.out"));
        Connection probe;  // the port answers
        ASSERT_GE(probe.fd, 0) << e2e::ReadFile(dir + "/server.out");
    }
    void StartViewer(const std::vector<std::string>& env = {},
                     const std::vector<std::string>& args = {}) {
        ASSERT_TRUE(viewer.Attach("viewer", dir, Env("DISPLAY")));
        // Wine refuses a window (exit code 1) to a program that starts while
        // another program of the session is still starting its desktop;
        // such a start is tried again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<std::string> command = {Env("WINE_RUN"), Env("CLIENT_EXE")};
            command.insert(command.end(), args.begin(), args.end());
            ASSERT_TRUE(viewer.StartClientCommand(command, env));
            if (!viewer.client.Wait(5s))
                break;
            std::printf("Client.exe ended at once (exit code %d); starting it again\n",
                        viewer.client.exitCode);
            std::this_thread::sleep_for(2s);
        }
        ASSERT_TRUE(
            e2e::WaitFor([&] { return viewer.HasTitle(ui_text::kTitleIdleConnected); }, 90s))
            << viewer.Titles() << e2e::ReadFile(viewer.dir + "/client.out");
    }
    // A click that comes while Wine is still settling the window may be
    // lost; the menu is asked for again then.
    bool OpenShareMenu(e2e::Machine& machine) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (machine.OpenShareMenu(10s))
                return true;
        }
        return false;
    }
    bool WaitForBox(const char* caption, xcb_window_t& box) {
        QRect where;
        return e2e::WaitFor([&] { return viewer.display.FindWindow(caption, box, where); }, 60s);
    }
};

// A Windows share box shown by the window: its caption, and once dismissed
// it is gone.
void CloseBox(e2e::Machine& machine, xcb_window_t box, const char* caption) {
    machine.display.RequestClose(box);
    xcb_window_t again;
    QRect where;
    EXPECT_TRUE(
        e2e::WaitFor([&] { return !machine.display.FindWindow(caption, again, where); }, 20s));
}

TEST_F(WineClientTest, ViewerShowsTheFfmpegStreamInThePlace) {
    FfmpegStream stream;
    std::string error;
    ASSERT_TRUE(LoadFfmpegStream(stream, error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    ASSERT_NO_FATAL_FAILURE(StartViewer());

    Connection presenter;
    ASSERT_TRUE(SendMessage(presenter.fd, MessageType::ShareRequest));
    ASSERT_TRUE(presenter.WaitFor(MessageType::ShareGranted, 20s));
    ASSERT_TRUE(e2e::WaitFor([&] { return viewer.HasTitle(ui_text::kTitleViewing); }, 30s));
    for (size_t i = 0; i < stream.units.size(); ++i) {
        VideoHeader header;
        header.flags = stream.keyframes[i] ? 1 : 0;
        header.width = static_cast<uint16_t>(stream.width);
        header.height = static_cast<uint16_t>(stream.height);
        std::vector<uint8_t> payload(kVideoHeaderSize);
        PackVideoHeader(header, payload.data());
        payload.insert(payload.end(), stream.units[i].begin(), stream.units[i].end());
        ASSERT_TRUE(SendMessage(presenter.fd, MessageType::VideoData, payload));
        std::this_thread::sleep_for(33ms);
    }

    // One of the last pictures (a decoder may keep the newest back until
    // more input comes), placed as the painting rules say: scaled to fit the
    // client area with its aspect ratio, centred, only background around it.
    double best = 0;
    size_t bestPicture = 0;
    QImage shown;
    QRect video;
    e2e::WaitFor(
        [&] {
            shown = viewer.Window();
            video = e2e::VideoRect(shown, stream.width, stream.height);
            for (size_t i = stream.reference.size() - 3; i < stream.reference.size(); ++i) {
                QImage expected(stream.reference[i].data(), stream.width, stream.height,
                                stream.width * 4, QImage::Format_RGB32);
                QImage scaled =
                    expected.scaled(video.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
                double psnr = e2e::Psnr(shown.copy(video), scaled);
                if (psnr > best) {
                    best = psnr;
                    bestPicture = i;
                }
            }
            return best >= 30;
        },
        30s);
    std::printf("shown: picture %zu of %zu, PSNR %.1f dB\n", bestPicture + 1,
                stream.reference.size(), best);
    viewer.Save(shown, "ffmpeg-stream");
    EXPECT_GE(best, 30) << "PSNR of the shown picture against ffmpeg's decode";
    // The server names the presenter, which says no names, by its address
    // in the strip; between the strip and the picture only background.
    const int strip = e2e::ViewerStripHeight(shown);
    EXPECT_EQ(strip, kTopStripHeight) << "no strip naming the presenter";
    if (video.top() > strip + 1) {
        QRect bar(0, strip, shown.width(), video.top() - 1 - strip);
        EXPECT_LT(e2e::MeanBrightness(shown, bar), 40) << "above the picture: background";
    }
}

// Client.exe started again in the same session brings the running window
// to the front and ends with 0; the session keeps one window.
TEST_F(WineClientTest, SecondStartInTheSessionRaisesTheRunningWindow) {
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    e2e::Process again;
    ASSERT_TRUE(again.Start({Env("WINE_RUN"), Env("CLIENT_EXE")}, {}, dir + "/again.out"));
    ASSERT_TRUE(again.Wait(60s)) << "the second Client.exe kept running";
    EXPECT_EQ(again.exitCode, 0) << e2e::ReadFile(dir + "/again.out");
    int windows = 0;
    for (const std::string& title : viewer.display.WindowTitles())
        windows += title == ui_text::kTitleIdleConnected;
    EXPECT_EQ(windows, 1) << viewer.Titles();
    EXPECT_TRUE(viewer.client.Running());
}

TEST_F(WineClientTest, ShareMenuAndTheDeniedBox) {
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_TRUE(OpenShareMenu(viewer)) << "the share menu did not open";
    // Another machine takes the share while the menu is open.
    Connection other;
    ASSERT_TRUE(SendMessage(other.fd, MessageType::ShareRequest));
    ASSERT_TRUE(other.WaitFor(MessageType::ShareGranted, 20s));
    viewer.Save(viewer.display.Screenshot(), "share-menu");
    ASSERT_TRUE(viewer.ChooseFirstMonitor());
    xcb_window_t box;
    ASSERT_TRUE(WaitForBox(ui_text::kCaptionNotice, box)) << viewer.Titles();
    viewer.Save(viewer.display.Screenshot(), "denied-box");
    CloseBox(viewer, box, ui_text::kCaptionNotice);
    EXPECT_TRUE(viewer.client.Running());
}

TEST_F(WineClientTest, MissingEncoderGivesTheCaptureFailureBoxAndNoVideo) {
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    Connection watcher;  // another machine, which would be sent the video
    ASSERT_TRUE(OpenShareMenu(viewer));
    ASSERT_TRUE(viewer.ChooseFirstMonitor());
    std::vector<Message> seen;
    ASSERT_TRUE(watcher.WaitFor(MessageType::ShareActive, 30s, &seen));
    xcb_window_t box;
    ASSERT_TRUE(WaitForBox(ui_text::kCaptionShareFailed, box)) << viewer.Titles();
    viewer.Save(viewer.display.Screenshot(), "capture-failed-box");
    // The share was given up (ShareStop, so the server says idle) and not a
    // byte of video came.
    ASSERT_TRUE(watcher.WaitFor(MessageType::ShareIdle, 20s, &seen));
    for (const Message& m : seen)
        EXPECT_NE(m.type, T(MessageType::VideoData));
    std::string log = WineClientLog();
    EXPECT_NE(log.find("Capture: path GDI BitBlt (DuplicateOutput failed hr=0x80004001)"),
              std::string::npos);
    EXPECT_NE(log.find("Encoder:"), std::string::npos);
    CloseBox(viewer, box, ui_text::kCaptionShareFailed);

    // The program is alive and closes cleanly.
    ASSERT_TRUE(viewer.client.Running());
    ASSERT_TRUE(viewer.HasTitle(ui_text::kTitleIdleConnected));
    viewer.display.RequestClose(viewer.window);
    ASSERT_TRUE(viewer.client.Wait(30s));
    EXPECT_EQ(viewer.client.exitCode, 0);
}

// Media Foundation disabled, as on a Windows N edition without the Media
// Feature Pack: Client.exe starts all the same, its window says viewing and
// presenting need the pack, and a share attempt gives the box naming it
// without asking the server.
TEST_F(WineClientTest, WithoutMediaFoundationTheWindowOpensAndNamesTheMediaFeaturePack) {
    ASSERT_NO_FATAL_FAILURE(StartServer(false));
    ASSERT_NO_FATAL_FAILURE(StartViewer({"WINEDLLOVERRIDES=mscoree,mshtml=;mfplat=d"}));
    EXPECT_TRUE(e2e::WaitFor(
        [] {
            return WineClientLog().find("Media: no Media Foundation (mfplat.dll)") !=
                   std::string::npos;
        },
        30s));
    QImage shown;
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
            shown = viewer.Window();
            return NoticePixels(shown) > 500;
        },
        30s))
        << "the notice above the status text";
    viewer.Save(shown, "no-media-foundation");

    Connection watcher;  // another machine, which would see a share begin
    xcb_window_t box = 0;
    bool boxShown = false;
    for (int attempt = 0; attempt < 3 && !boxShown; ++attempt) {
        ASSERT_TRUE(viewer.ClickAt(70, 20));  // "화면 공유 ▼"
        QRect where;
        boxShown = e2e::WaitFor(
            [&] { return viewer.display.FindWindow(ui_text::kCaptionShareFailed, box, where); },
            20s);
    }
    ASSERT_TRUE(boxShown) << viewer.Titles();
    viewer.Save(viewer.display.Screenshot(), "media-feature-pack-box");
    std::string expected = std::string(ui_text::kCaptionShareFailed) + "\t" +
                           ui_text::kMediaFeaturePackNeeded + std::string(1, '\0');
    ASSERT_NE(expected.find("Media Feature Pack"), std::string::npos);
    std::string texts;
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
            texts = DialogTexts(dir);
            return texts.find(expected) != std::string::npos;
        },
        60s))
        << texts;
    CloseBox(viewer, box, ui_text::kCaptionShareFailed);
    EXPECT_FALSE(watcher.WaitFor(MessageType::ShareActive, 3s)) << "no share was asked for";

    ASSERT_TRUE(viewer.client.Running());
    viewer.display.RequestClose(viewer.window);
    ASSERT_TRUE(viewer.client.Wait(30s));
    EXPECT_EQ(viewer.client.exitCode, 0);
}

// A server that grants the share and never answers its ShareStop: the role
// stays Sharing. Client.exe (no encoder under Wine) gives the share up once,
// with one box, and tries nothing more until the user picks a monitor.
TEST_F(WineClientTest, GivenUpShareShowsOneBoxWhileTheServerIgnoresTheStop) {
    int listener = ListenOn(kTcpPort);
    ASSERT_GE(listener, 0) << "port 9520 is taken";
    int conn = -1;
    std::thread greeter([&] {
        conn = AcceptWithin(listener, 90s);
        if (conn >= 0)
            SendMessage(conn, MessageType::ShareIdle);
    });
    StartViewer();
    greeter.join();
    ASSERT_GE(conn, 0) << "Client.exe never connected";
    ASSERT_TRUE(OpenShareMenu(viewer));
    ASSERT_TRUE(viewer.ChooseFirstMonitor());
    auto readUntil = [&](MessageType type, std::chrono::milliseconds within) {
        auto end = e2e::Clock::now() + within;
        while (e2e::Clock::now() < end) {
            std::optional<Message> m = ReadMessage(conn, 200ms);
            if (m && m->type == T(type))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(readUntil(MessageType::ShareRequest, 30s));
    ASSERT_TRUE(SendMessage(conn, MessageType::ShareGranted));
    ASSERT_TRUE(readUntil(MessageType::ShareStop, 60s)) << "the share was never given up";
    xcb_window_t box;
    ASSERT_TRUE(WaitForBox(ui_text::kCaptionShareFailed, box)) << viewer.Titles();
    // Ten more tries would take about three seconds; none comes.
    EXPECT_FALSE(readUntil(MessageType::ShareStop, 8s)) << "a second ShareStop";
    int boxes = 0;
    for (const std::string& title : viewer.display.WindowTitles())
        boxes += title == ui_text::kCaptionShareFailed;
    viewer.Save(viewer.display.Screenshot(), "given-up-share");
    EXPECT_EQ(boxes, 1) << viewer.Titles();
    CloseBox(viewer, box, ui_text::kCaptionShareFailed);
    EXPECT_TRUE(viewer.client.Running());
    close(conn);
    close(listener);
}

// A Linux Client (with presenterEnv) presents its screen, a test picture,
// to the Client.exe viewer.
void StartLinuxPresenter(e2e::Machine& presenter, e2e::Machine& viewer, const std::string& dir,
                         const std::vector<std::string>& presenterEnv) {
    ASSERT_TRUE(presenter.Start("presenter", dir, 960, 540));
    ASSERT_TRUE(presenter.display.SetBackground(e2e::TestPicture(960, 540)));
    ASSERT_TRUE(presenter.StartClient(e2e::ProgramFolder() + "/Client", presenterEnv));
    ASSERT_TRUE(
        e2e::WaitFor([&] { return presenter.HasTitle(ui_text::kTitleIdleConnected); }, 60s));
    ASSERT_TRUE(presenter.OpenShareMenu(30s));
    ASSERT_TRUE(presenter.ChooseFirstMonitor());
    ASSERT_TRUE(e2e::WaitFor([&] { return viewer.HasTitle(ui_text::kTitleViewing); }, 60s))
        << viewer.Titles();
    // Most of the presenter's screen is the test picture; its own window
    // moves out of the way as a user would move it.
    presenter.display.Move(presenter.window, 700, 420);
}

// Client.exe's window shows the presenter's screen as it is now (PSNR of at
// least 25 dB against it, within a minute).
void ExpectScreenShown(e2e::Machine& viewer, e2e::Machine& presenter, const std::string& name) {
    double best = 0;
    QImage shown;
    int step = 0;
    e2e::WaitFor(
        [&] {
            // The pointer keeps moving in a corner, so pictures keep coming
            // (a decoder may hold the newest back until the next arrives).
            e2e::Process pointer;
            pointer.Start(
                {"/usr/bin/xdotool", "mousemove", std::to_string(5 + 10 * (++step % 2)), "530"},
                {"DISPLAY=" + presenter.display.name}, "/dev/null");
            pointer.Wait(5s);
            QImage screen = presenter.display.Screenshot();
            shown = viewer.Window();
            QRect video = e2e::VideoRect(shown, 960, 540);
            QImage scaled =
                screen.scaled(video.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
            best = std::max(best, e2e::Psnr(shown.copy(video), scaled));
            return best >= 25;
        },
        60s);
    viewer.Save(shown, name);
    std::printf("Client.exe shows the presenter's screen at %.1f dB (%s)\n", best, name.c_str());
    EXPECT_GE(best, 25) << "PSNR of Client.exe's picture against the presenter's screen";
}

void PresenterShownOnClientExe(e2e::Machine& viewer, const std::string& dir,
                               const std::vector<std::string>& presenterEnv) {
    e2e::Machine presenter;
    ASSERT_NO_FATAL_FAILURE(StartLinuxPresenter(presenter, viewer, dir, presenterEnv));
    ExpectScreenShown(viewer, presenter, "linux-presenter");
}

TEST_F(WineClientTest, LinuxPresenterThroughServerExeToClientExe) {
    if (Env("SERVER_EXE").empty())
        GTEST_SKIP() << "SERVER_EXE not given";
    ASSERT_NO_FATAL_FAILURE(StartServer(true));
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    PresenterShownOnClientExe(viewer, dir, {});
}

// A locked lab: the Linux Server with a new lab key, and both the Linux
// presenter and Client.exe (SChannel's client side) holding its file.
// A new lab's key file made by the Linux Server in dir.
void MakeLinuxLabKey(const std::string& dir, const std::string& keyPath) {
    e2e::Process made;
    ASSERT_TRUE(made.Start({e2e::ProgramFolder() + "/Server", "--new-lab-key", keyPath}, {},
                           dir + "/new-lab.out"));
    ASSERT_TRUE(made.Wait(60s) && made.exitCode == 0) << e2e::ReadFile(dir + "/new-lab.out");
}

TEST_F(WineClientTest, LinuxPresenterThroughALockedLinuxServerToClientExe) {
    const std::string keyPath = dir + "/lab.key";
    ASSERT_NO_FATAL_FAILURE(MakeLinuxLabKey(dir, keyPath));
    ASSERT_NO_FATAL_FAILURE(StartServer(false, {"--lab-key", keyPath}));
    // Wine shows the Linux file system as drive Z:; the key is given by the
    // option, as a shortcut would.
    ASSERT_NO_FATAL_FAILURE(StartViewer({}, {"--lab-key", "Z:" + keyPath}));
    PresenterShownOnClientExe(viewer, dir, {"VANTREL_LAB_KEY=" + keyPath});
}

// Whether this Wine's SChannel has a server side, as lab_peer.exe (built
// beside Client.exe) finds it: Wine 8 has none (no AcceptSecurityContext).
bool WineServesTls(const std::string& dir, std::string& answer) {
    std::string peer =
        (std::filesystem::path(Env("CLIENT_EXE")).parent_path() / "lab_peer.exe").string();
    const std::string keyPath = dir + "/probe.key";
    e2e::Process made, serve;
    if (!made.Start({Env("WINE_RUN"), peer, "new", "Z:" + keyPath, "0"}, {},
                    dir + "/probe-new.out") ||
        !made.Wait(60s) || made.exitCode != 0 ||
        !serve.Start({Env("WINE_RUN"), peer, "serve", "Z:" + keyPath, "9530"}, {},
                     dir + "/probe-serve.out"))
        return false;
    LabKey key;
    std::string why;
    LoadLabKey(keyPath, key, why);
    int fd = -1;
    e2e::WaitFor([&] { return (fd = ConnectLoopback(9530)) >= 0; }, 60s);
    SecureChannelPtr channel;
    ConnectLabChannel(fd, key, 30000, channel, why);
    channel.reset();
    if (fd >= 0)
        close(fd);
    serve.Wait(60s);
    answer = e2e::ReadFile(dir + "/probe-serve.out");
    return answer.find("cannot serve TLS") == std::string::npos;
}

// A locked Server.exe: the Linux presenter and Client.exe hold the key file
// Server.exe made.
TEST_F(WineClientTest, LinuxPresenterThroughALockedServerExeToClientExe) {
    if (Env("SERVER_EXE").empty())
        GTEST_SKIP() << "SERVER_EXE not given";
    std::string answer;
    if (!WineServesTls(dir, answer))
        GTEST_SKIP() << "this Wine's SChannel has no server side: " << answer;
    const std::string keyPath = dir + "/lab.key";
    e2e::Process made;
    ASSERT_TRUE(made.Start({Env("WINE_RUN"), Env("SERVER_EXE"), "--new-lab-key", "Z:" + keyPath},
                           {}, dir + "/new-lab.out"));
    ASSERT_TRUE(made.Wait(60s) && made.exitCode == 0) << e2e::ReadFile(dir + "/new-lab.out");
    ASSERT_NO_FATAL_FAILURE(StartServer(true, {"--lab-key", "Z:" + keyPath}));
    ASSERT_NO_FATAL_FAILURE(StartViewer({"VANTREL_LAB_KEY=Z:" + keyPath}));
    PresenterShownOnClientExe(viewer, dir, {"VANTREL_LAB_KEY=" + keyPath});
}

// How often text is in Client.exe's log. The log is the prefix's, shared
// by the sessions that run side by side; only the group checks write
// "Multicast:" lines, and they run one after the other in one session.
size_t LogCount(const std::string& text) {
    const std::string log = WineClientLog();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

// The room's stream from a Linux Server with --multicast (locked: with the
// lab's key file in keyPath) reaches Client.exe's Winsock sockets on the
// group: Client.exe says the video comes from the group, and a new screen
// of the presenter's after that shows in its window, the group staying on.
// The session's loopback carries the group (scripts/group-loopback.sh, as
// the Wine stage runs these checks).
void ClientExeTakesTheGroup(WineClientTest& test, const std::string& keyPath) {
    const char kFromGroup[] = "Multicast: the video comes from the group";
    const size_t before = LogCount(kFromGroup), offBefore = LogCount("Multicast: ");
    std::vector<std::string> options{"--multicast", "239.215.0.1"}, viewerArgs, presenterEnv;
    if (!keyPath.empty()) {
        options.insert(options.end(), {"--lab-key", keyPath});
        viewerArgs = {"--lab-key", "Z:" + keyPath};
        presenterEnv = {"VANTREL_LAB_KEY=" + keyPath};
    }
    ASSERT_NO_FATAL_FAILURE(test.StartServer(false, options));
    ASSERT_NO_FATAL_FAILURE(test.StartViewer({}, viewerArgs));
    e2e::Machine presenter;
    ASSERT_NO_FATAL_FAILURE(StartLinuxPresenter(presenter, test.viewer, test.dir, presenterEnv));
    ASSERT_TRUE(e2e::WaitFor([&] { return LogCount(kFromGroup) > before; }, 60s))
        << WineClientLog();
    QImage picture = e2e::TestPicture(960, 540);
    picture.invertPixels();
    ASSERT_TRUE(presenter.display.SetBackground(picture));
    ExpectScreenShown(test.viewer, presenter, keyPath.empty() ? "group" : "locked-group");
    EXPECT_EQ(LogCount("Multicast: "), offBefore + 1)
        << "Client.exe left the group or could not take it:\n"
        << WineClientLog();
}

TEST_F(WineClientTest, ClientExeTakesTheVideoFromTheGroupOfALinuxServer) {
    ClientExeTakesTheGroup(*this, "");
}

// A locked lab: the stream is SRTP under the share's group key, sealed by
// libsrtp2 and opened by Client.exe's CNG code.
TEST_F(WineClientTest, ClientExeTakesTheLockedGroupOfALinuxServer) {
    const std::string keyPath = dir + "/lab.key";
    ASSERT_NO_FATAL_FAILURE(MakeLinuxLabKey(dir, keyPath));
    ClientExeTakesTheGroup(*this, keyPath);
}

}  // namespace
