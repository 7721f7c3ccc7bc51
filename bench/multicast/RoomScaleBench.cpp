// SPDX-License-Identifier: GPL-3.0-or-later
// The room's multicast stream at scale against the TCP relay, in the same
// run: the room's namespaces on one bridge, the server's link shaped to
// 100 Mbit/s, the real Server with and without --multicast, a presenter of
// real H.264 at a set rate and windowless viewers whose pictures are
// matched against the presenter's. Per case: the server's egress against
// the one stream it takes in, the share of the pictures each viewer got,
// keyframe requests and repairs. Needs root.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetnsSupport.h"
#include "RoomNetwork.h"
#include "TestSupport.h"
#include "process/ProgramOptions.h"

namespace {

// The defaults of the command line. Parse keeps the numbers given there within bounds that the
// timing in RunCase and the statistics in Summarize rely on.
struct Options {
    int viewers = 200;
    double rateMbit = 6;
    int seconds = 20;
    std::string cases = "123";
    std::string out;  // where the programs' output stays; a temporary folder if empty
};

struct Case {
    int number = 0;
    const char* what = "";
    int viewers = 0;
    double rateMbit = 0;
    int lossPercent = 0;
    double pictureGoal = 0;  // the least share of the pictures on any viewer
};

// What one run of a case (multicast or TCP) gave.
struct Result {
    // Stays false when a viewer did not connect, no picture was sent or the presenter did not end
    // in time; Print then shows no figures.
    bool started = false;
    // This ratio and the three below share one divisor, the bytes the presenter's interface sent
    // in the measured window.
    double egressRatio = 0;  // server's bytes out / the presenter's bytes in
    double groupRatio = 0;   // of which to the group
    double fecRatio = 0;     // of that the FEC parity
    double tcpRatio = 0;     // and over TCP to the viewers
    double streamMbit = 0;   // the presenter's stream as it reached the server
    double minFraction = 0;
    double medianFraction = 0;
    // Summed over all viewers, while the next field is the presenter's own count.
    long viewerKeyframeRequests = 0;
    int presenterKeyframeRequests = 0;
    long recovered = 0, retransmitted = 0, lost = 0;
    int onGroup = 0;
    // Covers the whole run from before the server starts until after it ends, not just the
    // measured window.
    uint64_t linkDrops = 0;
};

std::string ViewerFile(const std::string& dir, int i) {
    return dir + "v" + std::to_string(i) + ".txt";
}

// Polled until it holds. It stops at the first viewer not yet connected, so an early poll reads
// few of the files.
bool AllConnected(const std::string& dir, int viewers) {
    for (int i = 1; i <= viewers; ++i) {
        if (ReadToolOutput(ViewerFile(dir, i)).counts["connected"] != 1)
            return false;
    }
    return true;
}

// The share of the sent pictures a viewer got, whichever way they came.
double PictureFraction(const ToolOutput& sent, const ToolOutput& seen) {
    // Pictures are matched by hash, not by position, so gaps and reordering do not matter and one
    // received twice counts once. The loop below goes over the sent ones: with A, B, B, C sent and
    // A, B seen, 3 of 4 count, a share of 0.75.
    std::set<std::string> hashes;
    for (const Picture& p : seen.pictures)
        hashes.insert(p.hash);
    size_t got = 0;
    for (const Picture& p : sent.pictures)
        got += hashes.count(p.hash);
    // Nothing sent gives 0 rather than a division by zero.
    return sent.pictures.empty() ? 0 : static_cast<double>(got) / sent.pictures.size();
}

// Adds the viewers' counts onto r, so it must run once on a fresh Result. It needs at least one
// viewer, since the least share is taken from the front of the sorted list.
void Summarize(const ToolOutput& sent, const std::string& dir, int viewers, Result& r) {
    std::vector<double> fractions;
    for (int i = 1; i <= viewers; ++i) {
        ToolOutput seen = ReadToolOutput(ViewerFile(dir, i));
        fractions.push_back(PictureFraction(sent, seen));
        r.viewerKeyframeRequests += seen.counts["keyframeRequests"];
        r.recovered += seen.counts["recovered"];
        r.retransmitted += seen.counts["retransmitted"];
        r.lost += seen.counts["lost"];
        // Any number of switches counts the viewer once.
        r.onGroup += seen.counts["switches"] > 0 ? 1 : 0;
    }
    std::sort(fractions.begin(), fractions.end());
    r.minFraction = fractions.front();
    // With an even number this is the upper of the two middle values: for 200 viewers index 100,
    // the 101st smallest.
    r.medianFraction = fractions[fractions.size() / 2];
    r.presenterKeyframeRequests = std::max(0, sent.keyframeRequests);
}

// The share from the presenter's first picture to its last; egress is
// measured from 3 s in (the viewers on the group by then) to 1 s before
// the end.
Result RunCase(const Room& room, const Case& c, bool multicast, const Options& o,
               const std::string& top) {
    // A folder for each case and mode, such as mc1/ and tcp1/, so no run reads another's output as
    // its own.
    const std::string dir = top + (multicast ? "mc" : "tcp") + std::to_string(c.number) + "/";
    std::filesystem::create_directories(dir);
    Result r;
    // The random number runs from 0 to 99, so a lossPercent of 2 drops packets on 0 and 1.
    // Matching the server's address leaves the viewer's other input alone, and both the group's
    // packets and the TCP ones are hit.
    const std::string loss = "ip saddr " + std::string(kRoomServerIp) +
                             " numgen random mod 100 < " + std::to_string(c.lossPercent) + " drop";
    for (int i = 1; i <= c.viewers && c.lossPercent > 0; ++i)
        FilterInput(room.Viewer(i), loss);
    std::vector<std::string> serverArgs{SERVER_PATH};
    if (multicast)
        serverArgs.insert(serverArgs.end(), {"--multicast", kRoomGroup});
    // The room outlives the run and its drop counter keeps growing, so only the difference belongs
    // to this run.
    const uint64_t dropsBefore = ServerLinkDrops(room);
    pid_t server = StartIn(room.Server(), dir + "server.txt", serverArgs);
    std::vector<pid_t> viewers;
    for (int i = 1; i <= c.viewers; ++i)
        viewers.push_back(StartIn(room.Viewer(i), ViewerFile(dir, i),
                                  {VIEWER_PATH, std::to_string(o.seconds + 120)}));
    const bool connected =
        WaitUntil([&] { return AllConnected(dir, c.viewers); }, std::chrono::seconds(120));
    const int pictures = o.seconds * 30;
    // The rate goes over in bits per second, 6 Mbit/s as 6000000. The cast keeps decimals out of
    // the argument.
    pid_t presenter = StartIn(room.Presenter(), dir + "presenter.txt",
                              {PRESENTER_PATH, kRoomServerIp, std::to_string(pictures),
                               std::to_string(static_cast<int>(c.rateMbit * 1e6))});
    r.started = connected &&
                WaitUntil([&] { return !ReadToolOutput(dir + "presenter.txt").pictures.empty(); },
                          std::chrono::seconds(120));
    if (r.started) {
        const auto begin = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // With 20 seconds the window is 16 s long, from 3 s to 19 s. The shortest share Parse
        // allows, 5 seconds, leaves 1 s.
        const auto end = begin + std::chrono::seconds(std::max(1, o.seconds - 4));
        std::this_thread::sleep_until(begin);
        // The counters are read one after another, in the same order at both ends of the window,
        // so the small delays between them largely cancel out.
        const uint64_t out0 = TransmittedBytes(room.Server());
        const uint64_t in0 = TransmittedBytes(room.Presenter());
        const ServerEgress parts0 = ReadServerEgress(room);
        std::this_thread::sleep_until(end);
        const uint64_t out = TransmittedBytes(room.Server()) - out0;
        const uint64_t in = TransmittedBytes(room.Presenter()) - in0;
        const ServerEgress parts = ReadServerEgress(room);
        // At least 1, so a presenter that sent nothing in the window does not cause a division by
        // zero.
        const double stream = std::max<double>(1, in);
        r.egressRatio = out / stream;
        r.groupRatio = (parts.group - parts0.group) / stream;
        r.fecRatio = (parts.groupFec - parts0.groupFec) / stream;
        r.tcpRatio = (parts.tcp - parts0.tcp) / stream;
        // Bytes to megabits over the window: 12,000,000 bytes in 16 s are 96 Mbit, or 6.0 Mbit/s.
        r.streamMbit = in * 8e-6 / std::chrono::duration<double>(end - begin).count();
    }
    // ExitsWithin comes first so that the presenter is waited for even when the share never
    // started. A presenter that overstays turns the run into a failed one.
    r.started = ExitsWithin(presenter, o.seconds + 120) && r.started;
    // What was on its way when the last picture was sent.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (pid_t viewer : viewers)
        StopNow(viewer);
    ::kill(server, SIGTERM);
    ExitsWithin(server, 5);
    r.linkDrops = ServerLinkDrops(room) - dropsBefore;
    // The TCP run of the same case adds its own rule to these viewers, so this run's filter must
    // not stay in place beneath it.
    for (int i = 1; i <= c.viewers && c.lossPercent > 0; ++i)
        UnfilterGroup(room.Viewer(i));
    // Read only now, when the programs have been stopped, so the counts cover the whole share.
    if (r.started)
        Summarize(ReadToolOutput(dir + "presenter.txt"), dir, c.viewers, r);
    return r;
}

const char* Met(bool met) {
    return met ? "met" : "NOT met";
}

// Keeps the first three fields of the line, the averages over 1, 5 and 15 minutes, and leaves out
// the process figures after them.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Judges only the multicast run against the goals; the TCP column is there for comparison. Both
// runs must have started, or the table is replaced by one line saying which did not.
void Print(const Case& c, const Result& mc, const Result& tcp) {
    std::printf("\ncase %d: %d viewers, %.0f Mbit/s, %s (stream measured %.1f Mbit/s)\n", c.number,
                c.viewers, c.rateMbit, c.what, mc.streamMbit);
    if (!mc.started || !tcp.started) {
        std::printf("  the share did not run (multicast %d, TCP %d)\n", mc.started, tcp.started);
        return;
    }
    std::printf("  %-34s %12s %12s   %s\n", "", "multicast", "TCP relay", "goal");
    std::printf("  %-34s %12.2f %12.2f\n", "egress / one stream", mc.egressRatio, tcp.egressRatio);
    std::printf("  %-34s %12.2f\n", "the group / one stream", mc.groupRatio);
    // A group ratio of 1.30 with 0.20 of parity leaves 1.10 and meets the goal, though the group
    // as a whole is above 1.2.
    std::printf("  %-34s %12.2f %12s   <= 1.2\n", "  its media packets / one stream",
                mc.groupRatio - mc.fecRatio, "");
    std::printf("  %-34s %12.2f %12s   repairs\n", "  its FEC parity / one stream", mc.fecRatio,
                "");
    std::printf("  %-34s %12.2f %12.2f   repairs\n", "TCP to viewers / one stream (*)", mc.tcpRatio,
                tcp.tcpRatio);
    // One digit less than the columns above, as the percent sign takes the last place.
    std::printf("  %-34s %11.1f%% %11.1f%%   >= %.1f %%\n", "pictures, least viewer",
                100 * mc.minFraction, 100 * tcp.minFraction, 100 * c.pictureGoal);
    std::printf("  %-34s %11.1f%% %11.1f%%\n", "pictures, median viewer", 100 * mc.medianFraction,
                100 * tcp.medianFraction);
    std::printf("  %-34s %6ld / %-4d %6ld / %-4d   0 with loss\n",
                "keyframe requests viewers/presenter", mc.viewerKeyframeRequests,
                mc.presenterKeyframeRequests, tcp.viewerKeyframeRequests,
                tcp.presenterKeyframeRequests);
    std::printf("  (*) counted before the link's queue: what the server offered it\n");
    std::printf("  %-34s %5ld / %-6ld\n", "FEC recovered / retransmitted", mc.recovered,
                mc.retransmitted);
    std::printf("  %-34s %12ld\n", "packets given up (all viewers)", mc.lost);
    std::printf("  %-34s %12d\n", "viewers that took the group", mc.onGroup);
    std::printf("  %-34s %12llu %12llu\n", "dropped at the server's link",
                static_cast<unsigned long long>(mc.linkDrops),
                static_cast<unsigned long long>(tcp.linkDrops));
    // The repairs (FEC parity on the group, retransmissions over TCP) come
    // on top: the goal bounds the group's media packets.
    const bool egressMet = mc.groupRatio - mc.fecRatio <= 1.2;
    // The worst viewer decides. With case 3's goal of 1.0, a single picture missing on a single
    // viewer is enough to fail.
    const bool picturesMet = mc.minFraction >= c.pictureGoal;
    // Judged only where packets are dropped on purpose; the clean cases report it as met whatever
    // their count.
    const bool keyframesMet = c.lossPercent == 0 || mc.viewerKeyframeRequests == 0;
    std::printf("  goals with multicast: egress %s, pictures %s, keyframe requests %s\n",
                Met(egressMet), Met(picturesMet), Met(keyframesMet));
    std::printf("  load average %s on %u cores\n", LoadAverage().c_str(),
                std::thread::hardware_concurrency());
}

// The options listed here and the branches in Parse must stay in step: one that is accepted here
// but unknown there ends in a usage error.
ToolOptions BenchOptions() {
    return {
        .arguments = "[--viewers N] [--rate MBIT] [--seconds S] [--cases 123] [--out DIR]",
        .help =
            "Needs root (network namespaces). Case 1: N viewers (200) of a stream of\n"
            "MBIT Mbit/s (6), clean links; 2: the same with 2 % of each viewer's input\n"
            "dropped; 3: min(N, 30) viewers of twice the rate. Each with --multicast and\n"
            "with the TCP relay, S seconds (20) of pictures each. --out keeps the programs'\n"
            "output there.",
        .valueOptions = {"--viewers", "--rate", "--seconds", "--cases", "--out"},
    };
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument and moves i past it, so the loop does not read it as an
        // option. When nothing follows it gives an empty string, which the numeric options turn
        // into 0 and then clamp to their lower bound.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--viewers")
            o.viewers = std::clamp(std::atoi(value().c_str()), 1, kMostRoomViewers);
        else if (a == "--rate")
            o.rateMbit = std::clamp(std::atof(value().c_str()), 0.5, 40.0);
        else if (a == "--seconds")
            o.seconds = std::clamp(std::atoi(value().c_str()), 5, 120);
        else if (a == "--cases")
            o.cases = value();
        else if (a == "--out")
            o.out = value() + "/";
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = BenchOptions();
    // A negative value means that nothing was answered and the bench goes on; any other is the
    // exit status.
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    Options o;
    if (!Parse(argc, argv, o))
        return ToolUsageError(argv[0], options, "an option this program does not read", stderr);
    const std::vector<Case> all = {
        {1, "clean links", o.viewers, o.rateMbit, 0, 0.995},
        {2, "2 % loss at each viewer", o.viewers, o.rateMbit, 2, 0.99},
        {3, "clean links, every picture", std::min(o.viewers, 30), 2 * o.rateMbit, 0, 1.0},
    };
    // Built once with the namespaces for the largest case. Case 3 uses the first 30 of them at
    // most.
    const Room room{"vtms" + std::to_string(::getpid()), o.viewers};
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    // The steps after BuildRoom work on the room it made, so the order matters. A failure in any
    // of them skips the bench and removes what was built.
    if (::geteuid() != 0 || !BuildRoom(room) || !ShapeServerLink(room, "100mbit") ||
        !CountServerEgress(room) || !SpreadRoomReceivers(room, std::min(processors, 31))) {
        std::printf("SKIP: cannot build the room's namespaces (needs root, `ip netns`, tc)\n");
        DeleteNetworkNamespaces(room.Namespaces());
        return 77;
    }
    TempDir temp;
    const std::string dir = o.out.empty() ? temp.path : o.out;
    std::filesystem::create_directories(dir);
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    // The programs' own lines (the viewers' logs) stay out of the figures.
    if (!std::freopen((dir + "programs.txt").c_str(), "w", stderr))
        return 1;
    std::printf("the server's link: 100 Mbit/s (tbf); pictures 1280 x 720 at 30 a second\n");
    bool ran = true;
    for (const Case& c : all) {
        // The cases are looked up as digits anywhere in the string: "13" runs cases 1 and 3, and
        // their order in it changes nothing.
        if (o.cases.find(static_cast<char>('0' + c.number)) == std::string::npos)
            continue;
        // The two runs follow each other, so neither takes bandwidth on the shaped link from the
        // other.
        const Result mc = RunCase(room, c, true, o, dir);
        const Result tcp = RunCase(room, c, false, o, dir);
        Print(c, mc, tcp);
        // A case that did not run makes the exit status 1, but the later cases still get their
        // turn. Missed goals are only printed and do not change the status.
        ran = ran && mc.started && tcp.started;
        // Shows each finished case at once even when the output goes to a file or a pipe, as a
        // full bench takes minutes.
        std::fflush(stdout);
    }
    DeleteNetworkNamespaces(room.Namespaces());
    return ran ? 0 : 1;
}
