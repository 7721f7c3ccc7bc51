// SPDX-License-Identifier: GPL-3.0-or-later
// Losing the server during a share, with the real Server and two real
// Clients (each on its own Xvfb display): the clients in one network
// namespace, the server in another, joined by a veth pair with addresses only
// inside them (10.214.0.0/24). Cutting the path drops every packet at both
// ends, so neither side sees a FIN, an RST or an ICMP error.
//
// The test itself, the displays and the clients live in the clients'
// namespace: X clients reach their display by an abstract socket, which is
// private to a network namespace, while the socket file under /tmp/.X11-unix
// may be taken over by a display of the same number in another namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"
#include "NetnsSupport.h"
#include "NetnsUiMain.h"
#include "Painting.h"
#include "UiTexts.h"
#include "core/ClientState.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

const std::string kPrefix = "vtrc" + std::to_string(::getpid());
const std::string kClients = kPrefix + "c";
const std::string kServer = kPrefix + "s";
const char kClientAddress[] = "10.214.0.2";
const char kServerAddress[] = "10.214.0.3";
const std::string kSharingTitle = "실습실 화면 공유 - [공유 중: 모니터 1 (1280x720)]";
constexpr auto kDeadline = 30s;

int rootNamespace = -1;  // where the test started, opened in main

bool EnterNamespace(int fd) {
    return fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
}
bool EnterNamespace(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = EnterNamespace(fd);
    if (fd >= 0)
        ::close(fd);
    return entered;
}

bool Nft(const std::string& ns, const std::string& commands) {
    return RunIp({"netns", "exec", ns, "/usr/sbin/nft", commands});
}

void DeleteNamespaces() {
    DeleteNetworkNamespaces({kClients, kServer});
}

bool BuildNetwork() {
    DeleteNamespaces();
    const std::string prefix = "/24";
    return RunIp({"netns", "add", kClients}) && RunIp({"netns", "add", kServer}) &&
           RunIp({"-n", kClients, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0",
                  "netns", kServer}) &&
           SetUpMachine(kClients, kClientAddress + prefix) &&
           SetUpMachine(kServer, kServerAddress + prefix);
}

// Every packet from the other end is dropped where it arrives.
bool CutPath() {
    const std::string rule =
        "add table inet cut; add chain inet cut in { type filter hook input "
        "priority 0; policy accept; }; add rule inet cut in ip saddr ";
    return Nft(kClients, rule + kServerAddress + " drop") &&
           Nft(kServer, rule + kClientAddress + " drop");
}
bool RestorePath() {
    return Nft(kClients, "delete table inet cut") && Nft(kServer, "delete table inet cut");
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct ReconnectTest : ::testing::Test {
    std::string outDir = std::string(E2E_OUTPUT_DIR) + "/reconnect-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Process server;
    Machine presenter, viewer;
    QImage picture = TestPicture(1280, 720);

    void SetUp() override {
        ASSERT_TRUE(BuildNetwork()) << "could not build the network";
        ASSERT_TRUE(EnterNamespace(kClients));
        StartServer();
        ASSERT_TRUE(presenter.Start("presenter", outDir, 1280, 720));
        ASSERT_TRUE(viewer.Start("viewer", outDir, 1280, 720));
        ASSERT_TRUE(presenter.display.SetBackground(picture));
        for (Machine* m : {&presenter, &viewer}) {
            ASSERT_TRUE(m->StartClient(CLIENT_PATH));
        }
        for (Machine* m : {&presenter, &viewer}) {
            ASSERT_TRUE(
                WaitFor([&] { return m->HasTitle(ui_text::kTitleIdleConnected); }, kDeadline))
                << m->name << ": " << m->Titles();
        }
        ASSERT_TRUE(presenter.OpenShareMenu(kDeadline));
        ASSERT_TRUE(presenter.ChooseFirstMonitor());
        ASSERT_TRUE(WaitFor([&] { return presenter.HasTitle(kSharingTitle); }, kDeadline))
            << presenter.Titles();
        ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(ui_text::kTitleViewing); }, kDeadline));
        QImage shown;
        ASSERT_GE(WaitForPicture(viewer, presenter.display, kDeadline, &shown), 30)
            << "no picture before the loss";
    }
    void TearDown() override {
        if (HasFailure()) {
            for (Machine* m : {&presenter, &viewer}) {
                std::printf("---- %s: windows %s\n%s\n", m->name.c_str(), m->Titles().c_str(),
                            m->Log().c_str());
                m->Save(m->display.Screenshot(), "at-failure");
            }
        }
        for (Machine* m : {&presenter, &viewer})
            m->client.Kill(SIGKILL);
        server.Kill(SIGKILL);
        server.Wait(kDeadline);
        EnterNamespace(rootNamespace);
        DeleteNamespaces();
    }
    void StartServer() {
        ASSERT_TRUE(server.Start({"/usr/sbin/ip", "netns", "exec", kServer, SERVER_PATH}, {},
                                 outDir + "-server.out"));
    }
    void RestartServer() {
        server.Kill(SIGKILL);
        ASSERT_TRUE(server.Wait(kDeadline));
        StartServer();
    }

    // The connected status screen: with the notice of the lost share on
    // the first line, or without it.
    void ExpectStatusScreen(Machine& m, bool shareLost) {
        ASSERT_TRUE(WaitFor([&] { return m.HasTitle(ui_text::kTitleIdleConnected); }, kDeadline))
            << m.name << ": " << m.Titles();
        QImage expected[2];
        for (bool lost : {false, true}) {
            ResetClientStateForTesting();
            clientState.connected = true;
            clientState.shareLostWithConnection = lost;
            expected[lost] = QImage(m.where.size(), QImage::Format_RGB32);
            QPainter painter(&expected[lost]);
            PaintClientArea(painter, m.where.width(), m.where.height());
        }
        ResetClientStateForTesting();
        QRect firstLine(0, 40, m.where.width(), 26);
        QImage shown;
        bool matched = WaitFor(
            [&] {
                shown = m.Window();
                return Psnr(shown.copy(firstLine), expected[shareLost].copy(firstLine)) >= 30;
            },
            kDeadline);
        m.Save(shown, shareLost ? "share-lost-notice" : "status");
        EXPECT_TRUE(matched) << m.name
                             << (shareLost ? ": no notice of the lost share"
                                           : ": not the plain status screen");
        EXPECT_LT(Psnr(shown.copy(firstLine), expected[!shareLost].copy(firstLine)), 25) << m.name;
        EXPECT_FALSE(m.HasTitle(ui_text::kCaptionShareFailed)) << m.name << ": " << m.Titles();
    }
};

// The server goes and comes back at once: both clients are back within
// seconds, and the presenter's window says why its share ended.
TEST_F(ReconnectTest, ServerRestartDuringAShareTellsThePresenter) {
    auto lost = Clock::now();
    RestartServer();
    ExpectStatusScreen(presenter, true);
    ExpectStatusScreen(viewer, false);
    std::printf(
        "server restarted: both clients back after %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost).count()));
    // Shown until the next share begins.
    ASSERT_TRUE(presenter.OpenShareMenu(kDeadline));
    ASSERT_TRUE(presenter.ChooseFirstMonitor());
    ASSERT_TRUE(WaitFor([&] { return presenter.HasTitle(kSharingTitle); }, kDeadline))
        << presenter.Titles();
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(ui_text::kTitleViewing); }, kDeadline));
    ASSERT_TRUE(presenter.ClickAt(155 + 55, 6 + 14));  // 공유 중지
    ExpectStatusScreen(presenter, false);
}

// The path goes silent and the server restarts behind it: nothing tells the
// clients, yet each ends its connection by itself within 45 s and comes back
// once the path does.
TEST_F(ReconnectTest, SilentPathLossEndsBothConnectionsWithin45Seconds) {
    ASSERT_TRUE(CutPath());
    auto cut = Clock::now();
    RestartServer();
    std::optional<Clock::duration> gone[2];
    Machine* machines[2] = {&presenter, &viewer};
    WaitFor(
        [&] {
            for (int i : {0, 1}) {
                if (!gone[i] && machines[i]->HasTitle(ui_text::kTitleSearching))
                    gone[i] = Clock::now() - cut;
            }
            return gone[0] && gone[1];
        },
        60s);
    for (int i : {0, 1}) {
        ASSERT_TRUE(gone[i]) << machines[i]->name << " never noticed: " << machines[i]->Titles();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*gone[i]);
        std::printf("%s: connection ended %lld ms after the path went silent\n",
                    machines[i]->name.c_str(), static_cast<long long>(ms.count()));
        EXPECT_LE(ms, 45s) << machines[i]->name;
    }

    ASSERT_TRUE(RestorePath());
    auto restored = Clock::now();
    ExpectStatusScreen(presenter, true);
    ExpectStatusScreen(viewer, false);
    std::printf("path back: both clients connected %lld ms later\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restored)
                        .count()));
    for (Machine* m : machines) {
        std::string log = m->Log();
        EXPECT_EQ(Count(log, "Network: disconnected"), 1) << m->name;
        EXPECT_EQ(Count(log, std::string("Network: connected to ") + kServerAddress), 2) << m->name;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunNetnsUiTests(argc, argv, kClients,
                           "the reconnect tests across network namespaces were", DeleteNamespaces,
                           rootNamespace);
}
