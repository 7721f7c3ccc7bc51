// SPDX-License-Identifier: GPL-3.0-or-later
// The room's multicast stream with the real programs on a real switch: the
// Server with --multicast, a presenter's and three viewers' Clients, each
// machine in a network namespace of its own on one bridge (RoomNetwork).
// Two viewers take the picture from the group; the third sits behind a port
// that drops multicast, shows the share over TCP within 3 s of its start,
// and takes the group once the filter goes.
//
// A machine's display, its Client and the clicks on it live in the
// machine's namespace: X clients reach their display by an abstract socket,
// which is private to a network namespace. The test enters each namespace
// to start them and goes back to its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Harness.h"
#include "NetnsSupport.h"
#include "NetnsUiMain.h"
#include "RoomNetwork.h"
#include "UiTexts.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

const Room kRoom{"vtmr" + std::to_string(::getpid()), 3};
const std::string kSharingTitle = "실습실 화면 공유 - [공유 중: 모니터 1 (1280x720)]";
const std::string kFromGroup = "Multicast: the video comes from the group";
const std::string kNothingFromGroup = "Multicast: nothing from the group";
constexpr auto kDeadline = 60s;  // a busy 2-core machine starting four desktops
constexpr auto kTcpPictureWithin = 3s;
constexpr int kBehindFilter = 3;  // the viewer whose port drops multicast
int rootNamespace = -1;

// Runs what in namespace ns (this thread, and what it starts), then
// returns to the test's own; false when ns could not be entered.
bool InNamespace(const std::string& ns, const std::function<bool()>& what) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
    bool done = entered && what();
    if (entered && ::setns(rootNamespace, CLONE_NEWNET) != 0)
        return false;
    return done;
}

bool StartMachine(Machine& m, const std::string& ns, const std::string& name,
                  const std::string& out) {
    return InNamespace(ns,
                       [&] { return m.Start(name, out, 1280, 720) && m.StartClient(CLIENT_PATH); });
}

void DeleteNamespaces() {
    DeleteNetworkNamespaces(kRoom.Namespaces());
}

bool LogHas(Machine& m, const std::string& text) {
    return m.Log().find(text) != std::string::npos;
}

TEST(MulticastRoomClients, ViewersShowTheShareFromTheGroupAndOneBehindAFilterOverTcp) {
    const std::string out = std::string(E2E_OUTPUT_DIR) + "/multicast-room";
    QDir().mkpath(QString::fromStdString(out));
    ASSERT_TRUE(BuildRoom(kRoom)) << "could not build the room's network";
    ASSERT_TRUE(FilterGroup(kRoom.Viewer(kBehindFilter), "drop"));
    Process server;
    ASSERT_TRUE(server.Start(
        {"/usr/sbin/ip", "netns", "exec", kRoom.Server(), SERVER_PATH, "--multicast", kRoomGroup},
        {}, out + "/server.out"));
    Machine presenter, viewers[3];
    std::vector<Machine*> all{&presenter};
    QImage picture = TestPicture(1280, 720);
    ASSERT_TRUE(StartMachine(presenter, kRoom.Presenter(), "presenter", out));
    ASSERT_TRUE(presenter.display.SetBackground(picture));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(
            StartMachine(viewers[i - 1], kRoom.Viewer(i), "viewer" + std::to_string(i), out));
        all.push_back(&viewers[i - 1]);
    }
    Machine& filtered = viewers[kBehindFilter - 1];
    std::string why;
    ASSERT_TRUE(AllHaveTitle(all, ui_text::kTitleIdleConnected, kDeadline, why)) << why;

    ASSERT_TRUE(InNamespace(kRoom.Presenter(), [&] {
        return presenter.OpenShareMenu(kDeadline) && presenter.ChooseFirstMonitor();
    }));
    const auto shareStart = Clock::now();
    QImage shown;
    // Over TCP from the share's start, the group's datagrams never arriving.
    EXPECT_GE(WaitForPicture(filtered, presenter.display, kDeadline, &shown), 30);
    const auto tcpPicture = Clock::now() - shareStart;
    const long long tcpMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(tcpPicture).count();
    std::printf("the picture over TCP %lld ms after the share's start\n", tcpMs);
    EXPECT_LE(tcpPicture, kTcpPictureWithin) << tcpMs << " ms";
    ASSERT_TRUE(WaitFor([&] { return presenter.HasTitle(kSharingTitle); }, kDeadline));
    for (Machine* v : {&viewers[0], &viewers[1]}) {
        EXPECT_GE(WaitForPicture(*v, presenter.display, kDeadline, &shown), 30) << v->name;
        EXPECT_TRUE(WaitFor([&] { return LogHas(*v, kFromGroup); }, kDeadline)) << v->Log();
    }

    // A new screen reaches every window: two from the group, one over TCP.
    picture.invertPixels();
    ASSERT_TRUE(presenter.display.SetBackground(picture));
    for (Machine& v : viewers)
        EXPECT_GE(WaitForPicture(v, presenter.display, kDeadline, &shown), 30) << v.name;
    EXPECT_TRUE(WaitFor([&] { return LogHas(filtered, kNothingFromGroup); }, kDeadline))
        << filtered.Log();
    EXPECT_FALSE(LogHas(filtered, kFromGroup)) << filtered.Log();

    // The filter goes: the group's next keyframe takes that viewer over.
    ASSERT_TRUE(UnfilterGroup(kRoom.Viewer(kBehindFilter)));
    picture.invertPixels();
    ASSERT_TRUE(presenter.display.SetBackground(picture));
    EXPECT_TRUE(WaitFor([&] { return LogHas(filtered, kFromGroup); }, kDeadline)) << filtered.Log();
    picture.invertPixels();
    ASSERT_TRUE(presenter.display.SetBackground(picture));
    for (Machine& v : viewers)
        EXPECT_GE(WaitForPicture(v, presenter.display, kDeadline, &shown), 30) << v.name;
    if (HasFailure()) {
        PrintMachines(all);
        std::printf("---- server:\n%s\n", ReadFile(out + "/server.out").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunNetnsUiTests(argc, argv, kRoom.Switch(), "the multicast room client test was",
                           DeleteNamespaces, rootNamespace);
}
