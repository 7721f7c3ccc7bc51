// SPDX-License-Identifier: GPL-3.0-or-later
// The server's egress at N viewers, the multicast stream against TCP, in
// the same run: the room's namespaces (one bridge), the real Server with and
// without --multicast, the presenter's real H.264 and N windowless viewers;
// the bytes the server's interface sent while the share ran steadily.
// Usage: multicast_egress_bench [VIEWERS] (default 32). Needs root.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "NetnsSupport.h"
#include "RoomNetwork.h"
#include "TestSupport.h"

namespace {

constexpr int kPictures = 300;       // 10 s at 30 a second
constexpr int64_t kSettleMs = 3000;  // viewers switched to the group by then
// Settling and measuring take 8 s from the first picture seen, inside the 10 s share. Lengthening
// either by more than the remaining 2 s would average in time without pictures.
constexpr int64_t kMeasureMs = 5000;

struct Egress {
    double bytesPerSecond = 0;
    int viewersOnGroup = 0;
};

// Runs one whole share with a server of its own and fills egress, which stays untouched when the
// share does not start. What the programs report is read back from their output files. The file
// names are appended to dir directly, so it must end in a slash for them to lie inside it.
bool Measure(const Room& room, bool multicast, const std::string& dir, Egress& egress) {
    std::vector<std::string> serverArgs{SERVER_PATH};
    if (multicast) {
        serverArgs.push_back("--multicast");
        serverArgs.push_back(kRoomGroup);
    }
    // Part of each file name, so the second run does not wait on lines the first one left in the
    // same folder.
    const std::string mode = multicast ? "multicast" : "tcp";
    pid_t server = StartIn(room.Server(), dir + mode + "-server.txt", serverArgs);
    std::vector<pid_t> viewers;
    for (int i = 1; i <= room.viewers; ++i)
        viewers.push_back(StartIn(room.Viewer(i), dir + mode + "-v" + std::to_string(i) + ".txt",
                                  {VIEWER_PATH, "25"}));
    bool connected = WaitUntil(
        [&] {
            for (int i = 1; i <= room.viewers; ++i) {
                auto out = ReadToolOutput(dir + mode + "-v" + std::to_string(i) + ".txt");
                if (out.counts["connected"] != 1)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(60));
    // Started even when the viewers did not all connect, so both outcomes share the teardown
    // below; started is then false without waiting for a picture.
    pid_t presenter = StartIn(room.Presenter(), dir + mode + "-presenter.txt",
                              {PRESENTER_PATH, kRoomServerIp, std::to_string(kPictures)});
    bool started =
        connected &&
        WaitUntil([&] { return !ReadToolOutput(dir + mode + "-presenter.txt").pictures.empty(); },
                  std::chrono::seconds(60));
    if (started) {
        const auto begin = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
        std::this_thread::sleep_until(begin);
        const uint64_t before = TransmittedBytes(room.Server());
        // Both ends of the window are absolute times counted from begin, so a slow first reading
        // does not push the second one later.
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(kMeasureMs));
        const uint64_t after = TransmittedBytes(room.Server());
        // If the counter grew by 5,000,000 bytes, this gives 5,000,000 * 1000.0 / 5000 = 1,000,000
        // B/s.
        egress.bytesPerSecond = (after - before) * 1000.0 / kMeasureMs;
        for (int i = 1; i <= room.viewers; ++i) {
            auto out = ReadToolOutput(dir + mode + "-v" + std::to_string(i) + ".txt");
            egress.viewersOnGroup += out.counts["group"] == 1 ? 1 : 0;
        }
    }
    ExitsWithin(presenter, 60);
    for (pid_t viewer : viewers)
        ExitsWithin(viewer, 60);
    ::kill(server, SIGTERM);
    // The next run starts another server in this same namespace, so this one gets time to end
    // first.
    ExitsWithin(server, 5);
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    const int viewers = argc > 1 ? std::atoi(argv[1]) : 32;
    const Room room{"vtmb" + std::to_string(::getpid()), viewers};
    if (::geteuid() != 0 || !BuildRoom(room)) {
        std::printf("SKIP: cannot build the room's namespaces (needs root and `ip netns`)\n");
        // Reached after a build that failed halfway too, so the namespaces already made do not
        // stay behind.
        DeleteNetworkNamespaces(room.Namespaces());
        return 77;
    }
    TempDir temp;
    ::setenv("XDG_STATE_HOME", temp.path.c_str(), 1);
    Egress tcp, multicast;
    bool ok = Measure(room, false, temp.path, tcp) && Measure(room, true, temp.path, multicast);
    DeleteNetworkNamespaces(room.Namespaces());
    // Besides catching a failed run, this keeps the ratio below from dividing by zero.
    if (!ok || multicast.bytesPerSecond <= 0) {
        std::printf("the share did not start\n");
        return 1;
    }
    std::printf("viewers: %d (320x240, 30 pictures/s)\n", viewers);
    std::printf("server egress over TCP:       %10.0f B/s\n", tcp.bytesPerSecond);
    std::printf("server egress with multicast: %10.0f B/s (%d of %d viewers on the group)\n",
                multicast.bytesPerSecond, multicast.viewersOnGroup, viewers);
    std::printf("ratio TCP / multicast: %.1f\n", tcp.bytesPerSecond / multicast.bytesPerSecond);
    return 0;
}
