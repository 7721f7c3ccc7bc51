// SPDX-License-Identifier: GPL-3.0-or-later
// The room's multicast stream with the real Server and two real Clients
// (each on its own Xvfb display): the clients in one network namespace, the
// server with --multicast in another, joined by a veth pair (10.215.0.0/24).
// The viewer's window shows the presenter's screen from the group, and keeps
// showing it over TCP when nftables drops the group's datagrams.
//
// The test itself, the displays and the clients live in the clients'
// namespace, as in the reconnect test: X clients reach their display by an
// abstract socket, which is private to a network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Harness.h"
#include "NetnsSupport.h"
#include "NetnsUiMain.h"
#include "UiTexts.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

const std::string kPrefix = "vtmu" + std::to_string(::getpid());
const std::string kClients = kPrefix + "c";
const std::string kServer = kPrefix + "s";
const std::string kSharingTitle = "실습실 화면 공유 - [공유 중: 모니터 1 (1280x720)]";
constexpr auto kDeadline = 30s;
int rootNamespace = -1;

bool EnterNamespace(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
    return entered;
}

void DeleteNamespaces() {
    DeleteNetworkNamespaces({kClients, kServer});
}

bool BuildNetwork() {
    DeleteNamespaces();
    return RunIp({"netns", "add", kClients}) && RunIp({"netns", "add", kServer}) &&
           RunIp({"-n", kClients, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0",
                  "netns", kServer}) &&
           SetUpMachine(kClients, "10.215.0.2/24") && SetUpMachine(kServer, "10.215.0.3/24");
}

bool DropGroup(bool drop) {
    return drop ? RunIp({"netns", "exec", kClients, "/usr/sbin/nft",
                         "add table inet room; add chain inet room in { type filter hook input "
                         "priority 0; }; add rule inet room in ip daddr 239.0.0.0/8 drop"})
                : RunIp({"netns", "exec", kClients, "/usr/sbin/nft", "delete table inet room"});
}

bool LogHas(Machine& m, const std::string& text) {
    return m.Log().find(text) != std::string::npos;
}

TEST(MulticastClient, TheViewerShowsTheScreenFromTheGroupAndOverTcpWithoutIt) {
    const std::string outDir = std::string(E2E_OUTPUT_DIR) + "/multicast-client";
    ASSERT_TRUE(BuildNetwork()) << "could not build the network";
    ASSERT_TRUE(EnterNamespace(kClients));
    Process server;
    ASSERT_TRUE(server.Start(
        {"/usr/sbin/ip", "netns", "exec", kServer, SERVER_PATH, "--multicast", "239.215.0.1"}, {},
        outDir + "-server.out"));
    Machine presenter, viewer;
    ASSERT_TRUE(presenter.Start("presenter", outDir, 1280, 720));
    ASSERT_TRUE(viewer.Start("viewer", outDir, 1280, 720));
    QImage picture = TestPicture(1280, 720);
    ASSERT_TRUE(presenter.display.SetBackground(picture));
    for (Machine* m : {&presenter, &viewer})
        ASSERT_TRUE(m->StartClient(CLIENT_PATH));
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&presenter, &viewer}, ui_text::kTitleIdleConnected, kDeadline, why))
        << why;
    ASSERT_TRUE(presenter.OpenShareMenu(kDeadline));
    ASSERT_TRUE(presenter.ChooseFirstMonitor());
    ASSERT_TRUE(WaitFor([&] { return presenter.HasTitle(kSharingTitle); }, kDeadline));

    QImage shown;
    EXPECT_GE(WaitForPicture(viewer, presenter.display, kDeadline, &shown), 30);
    EXPECT_TRUE(WaitFor([&] { return LogHas(viewer, "Multicast: the video comes from the group"); },
                        kDeadline))
        << viewer.Log();
    // A new screen after the switch reaches the window from the group.
    picture.invertPixels();
    ASSERT_TRUE(presenter.display.SetBackground(picture));
    EXPECT_GE(WaitForPicture(viewer, presenter.display, kDeadline, &shown), 30);

    // Without the group, TCP again, and the window follows the screen.
    ASSERT_TRUE(DropGroup(true));
    EXPECT_TRUE(WaitFor([&] { return LogHas(viewer, "the video comes over TCP again"); }, 10s))
        << viewer.Log();
    picture.invertPixels();
    ASSERT_TRUE(presenter.display.SetBackground(picture));
    EXPECT_GE(WaitForPicture(viewer, presenter.display, kDeadline, &shown), 30);
    DropGroup(false);
    if (HasFailure())
        PrintMachines({&presenter, &viewer});
}

}  // namespace

int main(int argc, char** argv) {
    return RunNetnsUiTests(argc, argv, kClients, "the multicast client test was", DeleteNamespaces,
                           rootNamespace);
}
