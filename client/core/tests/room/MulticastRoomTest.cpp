// SPDX-License-Identifier: GPL-3.0-or-later
// The room's multicast stream on a real switch: network namespaces on one
// bridge (10.214.0.0/24), the real Server with --multicast, a presenter
// sending real H.264 and six viewers running the Client's network thread
// and decode queue. nftables at a viewer's input makes the cases a switch
// cannot: a viewer that gets no multicast at first, one that loses the
// group for a while, one that loses 2 % of the group's packets. And
// Server.exe under Wine sending the stream to a group a viewer takes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "NetnsSupport.h"
#include "RoomNetwork.h"
#include "RunProgram.h"
#include "TestSupport.h"

namespace {

const Room kRoom{"vtmc" + std::to_string(::getpid()), 6};
constexpr int kPictures = 360;  // 12 s at 30 a second
constexpr int kViewers = 6;
using Output = ToolOutput;

Output ReadOutput(const std::string& path) {
    return ReadToolOutput(path);
}

std::string Viewer(int i) {
    return kRoom.Viewer(i);
}

// Where the viewer's picture i is among the sent ones, or -1.
int IndexOf(const Output& sent, const std::string& hash, int from) {
    for (int i = from; i < static_cast<int>(sent.pictures.size()); ++i)
        if (sent.pictures[i].hash == hash)
            return i;
    return -1;
}

// The viewer's pictures from the group, from the first one after fromMs
// on, are the sent pictures one after another up to the last, none missing.
void ExpectGroupRunToEnd(const Output& sent, const Output& seen, const std::string& who,
                         int64_t fromMs = 0) {
    int first = -1;
    for (size_t i = 0; i < seen.pictures.size(); ++i)
        if (seen.pictures[i].fromGroup && seen.pictures[i].ms > fromMs) {
            first = static_cast<int>(i);
            break;
        }
    ASSERT_GE(first, 0) << who << " got nothing from the group";
    int at = IndexOf(sent, seen.pictures[first].hash, 0);
    ASSERT_GE(at, 0) << who;
    EXPECT_TRUE(seen.pictures[first].keyframe) << who << " started the group at a non-keyframe";
    int expected = at;
    for (size_t i = first; i < seen.pictures.size(); ++i) {
        if (!seen.pictures[i].fromGroup)
            continue;
        ASSERT_LT(expected, static_cast<int>(sent.pictures.size())) << who;
        EXPECT_EQ(seen.pictures[i].hash, sent.pictures[expected].hash)
            << who << ": group picture " << i << " is not sent picture " << expected;
        ++expected;
    }
    EXPECT_EQ(expected, static_cast<int>(sent.pictures.size()))
        << who << " missed the last pictures";
}

struct MulticastRoom : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(BuildRoom(kRoom)) << "could not build the network"; }
    static void TearDownTestSuite() { DeleteNetworkNamespaces(kRoom.Namespaces()); }
};

TEST_F(MulticastRoom, ViewersTakeTheGroupFallBackAndReturn) {
    TempDir temp;
    const std::string dir = temp.path;
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);  // the viewers' logs
    // 4: no multicast at first; 5: 2 % of the group's datagrams lost.
    ASSERT_TRUE(FilterGroup(Viewer(4), "drop"));
    ASSERT_TRUE(FilterGroup(Viewer(5), "numgen random mod 100 < 2 drop"));
    pid_t server =
        StartIn(kRoom.Server(), dir + "/server.txt", {SERVER_PATH, "--multicast", kRoomGroup});
    std::vector<pid_t> viewers;
    for (int i = 1; i <= 5; ++i)
        viewers.push_back(
            StartIn(Viewer(i), dir + "/v" + std::to_string(i) + ".txt", {VIEWER_PATH, "19"}));
    // Each viewer connects (discovery, then TCP) before the share starts.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int i = 1; i <= 5; ++i) {
                if (ReadOutput(dir + "/v" + std::to_string(i) + ".txt").counts["connected"] != 1)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(20)));
    pid_t presenter = StartIn(kRoom.Presenter(), dir + "/presenter.txt",
                              {PRESENTER_PATH, kRoomServerIp, std::to_string(kPictures)});
    ASSERT_TRUE(WaitUntil([&] { return !ReadOutput(dir + "/presenter.txt").pictures.empty(); },
                          std::chrono::seconds(30)));
    const int64_t start = NowMs();
    // A joiner in the middle of a picture group (2.5 s: picture 75 of 60-89).
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(2500));
    viewers.push_back(StartIn(Viewer(6), dir + "/v6.txt", {VIEWER_PATH, "14"}));
    // Viewer 1 loses the group from 4.5 s to 7.5 s; viewer 4 finds it at 6 s.
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::milliseconds(start + 4500)));
    const int64_t outage = NowMs();
    ASSERT_TRUE(FilterGroup(Viewer(1), "drop"));
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::milliseconds(start + 6000)));
    const int64_t found = NowMs();
    ASSERT_TRUE(UnfilterGroup(Viewer(4)));
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::milliseconds(start + 7500)));
    const int64_t back = NowMs();
    ASSERT_TRUE(UnfilterGroup(Viewer(1)));

    EXPECT_TRUE(ExitsWithin(presenter, 30));
    for (pid_t viewer : viewers)
        EXPECT_TRUE(ExitsWithin(viewer, 30));
    ::kill(server, SIGTERM);
    ExitsWithin(server, 5);
    UnfilterGroup(Viewer(5));

    const Output sent = ReadOutput(dir + "/presenter.txt");
    ASSERT_EQ(static_cast<int>(sent.pictures.size()), kPictures);
    std::map<int, Output> seen;
    for (int i = 1; i <= kViewers; ++i)
        seen[i] = ReadOutput(dir + "/v" + std::to_string(i) + ".txt");

    for (auto& [i, v] : seen) {
        std::printf(
            "viewer %d: %zu pictures, switches %ld, recovered %ld, retransmitted %ld, "
            "lost %ld, keyframe requests %ld, TCP passed by %ld\n",
            i, v.pictures.size(), v.counts["switches"], v.counts["recovered"],
            v.counts["retransmitted"], v.counts["lost"], v.counts["keyframeRequests"],
            v.counts["tcpPassedBy"]);
    }
    // Clean viewers: the whole stream from the group, one switch, no loss,
    // and hardly any TCP video once they said they receive the group.
    for (int i : {2, 3}) {
        SCOPED_TRACE("viewer " + std::to_string(i));
        ExpectGroupRunToEnd(sent, seen[i], "viewer " + std::to_string(i));
        EXPECT_EQ(seen[i].counts["switches"], 1);
        EXPECT_EQ(seen[i].counts["lost"], 0);
        EXPECT_LE(seen[i].counts["tcpPassedBy"], 5);
    }
    // 2 % loss: repaired by FEC and NACKs, no keyframe asked for.
    {
        SCOPED_TRACE("viewer 5, 2 % loss");
        // Up to the last picture: a lost last packet is sent once more
        // when nothing follows it.
        ExpectGroupRunToEnd(sent, seen[5], "viewer 5");
        EXPECT_EQ(seen[5].counts["switches"], 1);
        EXPECT_EQ(seen[5].counts["lost"], 0);
        EXPECT_EQ(seen[5].counts["keyframeRequests"], 0);
        EXPECT_GT(seen[5].counts["recovered"] + seen[5].counts["retransmitted"], 0);
    }
    // No multicast until 6 s: TCP pictures, then the group within 3 s.
    {
        SCOPED_TRACE("viewer 4, multicast dropped until 6 s");
        const Output& v = seen[4];
        ASSERT_FALSE(v.pictures.empty());
        EXPECT_FALSE(v.pictures.front().fromGroup);
        int64_t firstGroup = 0;
        for (const Picture& p : v.pictures) {
            if (p.fromGroup && firstGroup == 0)
                firstGroup = p.ms;
            EXPECT_TRUE(firstGroup == 0 || p.fromGroup) << "a TCP picture after the switch";
        }
        EXPECT_GT(firstGroup, found);
        EXPECT_LT(firstGroup, found + 3000);
        ExpectGroupRunToEnd(sent, v, "viewer 4");
    }
    // The group stops for viewer 1 at 4.5 s: TCP pictures within 3 s,
    // the group again within 3 s of its return.
    {
        SCOPED_TRACE("viewer 1, the group stops and returns");
        const Output& v = seen[1];
        int64_t firstTcp = 0, returned = 0;
        for (const Picture& p : v.pictures) {
            if (!p.fromGroup && p.ms > outage && firstTcp == 0)
                firstTcp = p.ms;
            if (p.fromGroup && p.ms > back && returned == 0)
                returned = p.ms;
        }
        EXPECT_GT(firstTcp, outage);
        EXPECT_LT(firstTcp, outage + 3000);
        EXPECT_GT(returned, back);
        EXPECT_LT(returned, back + 3000);
        EXPECT_EQ(v.counts.at("switches"), 2);
        ExpectGroupRunToEnd(sent, v, "viewer 1", back);
    }
    // The joiner's first picture is a keyframe, and it ends on the group.
    {
        SCOPED_TRACE("viewer 6, joined mid-GOP");
        const Output& v = seen[6];
        ASSERT_FALSE(v.pictures.empty());
        EXPECT_TRUE(v.pictures.front().keyframe);
        ExpectGroupRunToEnd(sent, v, "viewer 6");
    }
}

// A locked lab: the stream sealed under each share's key, handed over the
// TLS connections; another source's datagrams on the group are refused, and
// a second share's stream (a new key) is taken from the group again.
TEST_F(MulticastRoom, ALockedLabsStreamIsSealedUnderEachSharesKey) {
    TempDir temp;
    const std::string dir = temp.path;
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    const std::string keyPath = dir + "lab.key";
    std::string made;
    ASSERT_TRUE(RunProgram({SERVER_PATH, "--new-lab-key", keyPath}, "", made)) << made;
    ::setenv("VANTREL_LAB_KEY", keyPath.c_str(), 1);
    pid_t server = StartIn(kRoom.Server(), dir + "server.txt",
                           {SERVER_PATH, "--lab-key", keyPath, "--multicast", kRoomGroup});
    std::vector<pid_t> viewers;
    for (int i = 1; i <= 2; ++i)
        viewers.push_back(
            StartIn(Viewer(i), dir + "v" + std::to_string(i) + ".txt", {VIEWER_PATH, "24"}));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadOutput(dir + "v1.txt").counts["connected"] == 1 &&
                   ReadOutput(dir + "v2.txt").counts["connected"] == 1;
        },
        std::chrono::seconds(30)));
    pid_t forger = StartIn(Viewer(6), dir + "forger.txt", {FORGER_PATH, kRoomGroup, "16"});
    std::vector<Output> shares;
    for (int share = 0; share < 2; ++share) {
        const std::string out = dir + "presenter" + std::to_string(share) + ".txt";
        pid_t presenter = StartIn(kRoom.Presenter(), out, {PRESENTER_PATH, kRoomServerIp, "150"});
        EXPECT_TRUE(ExitsWithin(presenter, 60)) << "share " << share;
        shares.push_back(ReadOutput(out));
    }
    EXPECT_TRUE(ExitsWithin(forger, 30));
    for (pid_t viewer : viewers)
        EXPECT_TRUE(ExitsWithin(viewer, 30));
    ::kill(server, SIGTERM);
    ExitsWithin(server, 5);
    ::unsetenv("VANTREL_LAB_KEY");

    ASSERT_EQ(shares[1].pictures.size(), 150u);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE("viewer " + std::to_string(i));
        Output v = ReadOutput(dir + "v" + std::to_string(i) + ".txt");
        std::printf("locked viewer %d: %zu pictures, switches %ld, refused %ld, lost %ld\n", i,
                    v.pictures.size(), v.counts["switches"], v.counts["refused"], v.counts["lost"]);
        ExpectGroupRunToEnd(shares[1], v, "viewer " + std::to_string(i),
                            shares[1].pictures.front().ms);
        EXPECT_EQ(v.counts["switches"], 2) << "each share taken from the group";
        EXPECT_GT(v.counts["refused"], 100) << "the forger's datagrams";
        EXPECT_EQ(v.counts["lost"], 0);
    }
}

// Server.exe under Wine (scripts/stages/40-windows.sh runs this in a Wine
// session, $WINE_RUN and $SERVER_EXE given): its Winsock sockets send a Linux
// presenter's stream to the group, which a Linux viewer takes whole. The
// session's namespace has loopback alone, which the stage makes carry the
// groups (scripts/group-loopback.sh).
TEST(ServerExeRoom, AViewerTakesServerExesStreamWholeFromTheGroup) {
    const char* wine = std::getenv("WINE_RUN");
    const char* serverExe = std::getenv("SERVER_EXE");
    if (wine == nullptr || serverExe == nullptr)
        GTEST_SKIP() << "run by scripts/stages/40-windows.sh (WINE_RUN, SERVER_EXE)";
    TempDir temp;
    const std::string dir = temp.path;
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    pid_t server = StartIn("", dir + "/server.txt", {wine, serverExe, "--multicast", kRoomGroup});
    pid_t viewer = StartIn("", dir + "/viewer.txt", {VIEWER_PATH, "60"});
    ASSERT_TRUE(WaitUntil([&] { return ReadOutput(dir + "/viewer.txt").counts["connected"] == 1; },
                          std::chrono::seconds(40)))
        << "the viewer never reached Server.exe";
    pid_t presenter = StartIn("", dir + "/presenter.txt", {PRESENTER_PATH, "127.0.0.1", "150"});
    EXPECT_TRUE(ExitsWithin(presenter, 60));
    EXPECT_TRUE(ExitsWithin(viewer, 60));
    ::kill(server, SIGTERM);
    ExitsWithin(server, 10);

    const Output sent = ReadOutput(dir + "/presenter.txt");
    Output seen = ReadOutput(dir + "/viewer.txt");
    ASSERT_EQ(sent.pictures.size(), 150u);
    std::printf("viewer of Server.exe: %zu pictures, switches %ld, recovered %ld, lost %ld\n",
                seen.pictures.size(), seen.counts["switches"], seen.counts["recovered"],
                seen.counts["lost"]);
    ExpectGroupRunToEnd(sent, seen, "the viewer of Server.exe");
    EXPECT_EQ(seen.counts["switches"], 1);
    EXPECT_EQ(seen.counts["lost"], 0);
}

}  // namespace

int main(int argc, char** argv) {
    // BuildRoom adds the switch's namespace itself: the probe's is deleted.
    int result = RunNamespaceTests(argc, argv, kRoom.prefix + "probe", "the multicast room test",
                                   kRoom.Namespaces());
    DeleteNetworkNamespaces({kRoom.prefix + "probe"});
    return result;
}
