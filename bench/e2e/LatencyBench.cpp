// SPDX-License-Identifier: GPL-3.0-or-later
// Glass-to-glass latency on this machine, the way a classroom sees it: the
// viewer full screen at 1920 x 1080, a counter changing across the whole
// width of the presenter's screen with a bar moving elsewhere, about 30
// changes a second at an interval that is not the capture's 33 ms, so the
// change falls at every phase of it. The viewer's screen is read every
// 2 ms. Runs this system and the two anchors, once as they are and once
// with everything pinned to two cores, and prints for each p50/p95/p99,
// the share of changes never shown and of torn reads, each program's CPU
// time, and for this system the time of every stage.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChainFigures.h"
#include "Chains.h"
#include "CounterScreen.h"
#include "Harness.h"
#include "StageBreakdown.h"
#include "process/ProgramOptions.h"

using namespace std::chrono_literals;
using namespace bench;

namespace {

struct Options {
    int changes = 400;
    double intervalMs = 1000.0 / 30;
    int runs = 1;
    std::string cores;  // empty: the two most idle over a second
    bool pinnedPass = true;
    std::string pass = "as is";
    std::vector<std::string> chains = {"ours", "locked", "chromium", "firefox", "vnc", "ffmpeg"};
    std::string out = "/tmp/e2e-latency";
};

// --pass is this program's own, for its pinned second pass.
ToolOptions LatencyOptions() {
    return {
        .arguments =
            "[--changes N] [--interval-ms MS] [--runs N] [--chains "
            "all|ours,ours-1440p,ours-2160p,locked,multicast,sway,sway-30,chromium,firefox,vnc,"
            "ffmpeg] "
            "[--cores LIST | --no-pinned] [--out DIR]",
        .help =
            "Run it in a private network namespace: scripts/netns-run.sh build/bin/e2e_latency\n"
            "Defaults: 400 changes every 33.33 ms (30 a second), one run, then the same pinned\n"
            "with taskset to the two cores most idle at that moment. \"locked\" is this system\n"
            "with a lab key on all three programs; \"ours-1440p\" and \"ours-2160p\" are this\n"
            "system from a presenter screen of 2560 x 1440 or 3840 x 2160, compared with \"ours\"\n"
            "(1080p); \"multicast\" is \"ours\" with the server's --multicast 239.214.0.1 and\n"
            "the viewer on the group (it adds a route for 239.0.0.0/8 to lo, so only in a\n"
            "private namespace), compared with \"ours\"; \"sway\" and \"sway-30\" are this system\n"
            "with the presenter on a headless sway (output 1920x1080 at WAYLAND_REFRESH Hz,\n"
            "default 60), the counter drawn by a Wayland client, captured through the ScreenCast\n"
            "portal at its own pace or with its max_fps=30 (the whole pass then runs on\n"
            "scripts/wayland-run.sh, started by itself); chromium and firefox are this system\n"
            "with the browser page as the viewer (http://localhost:9522/ in a kiosk window\n"
            "over the viewer's screen); \"all\" runs every chain. The anchors run as:\n" +
            AnchorCommands(),
        .valueOptions = {"--changes", "--interval-ms", "--runs", "--cores", "--pass", "--out",
                         "--chains"},
        .flagOptions = {"--no-pinned"},
    };
}

// The command line has passed AnswerToolOptions with the names above.
bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--changes") {
            o.changes = std::clamp(std::atoi(value().c_str()), 10, 4000);
        } else if (a == "--interval-ms") {
            o.intervalMs = std::max(5.0, std::atof(value().c_str()));
        } else if (a == "--runs") {
            o.runs = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--cores") {
            o.cores = value();
        } else if (a == "--no-pinned") {
            o.pinnedPass = false;
        } else if (a == "--pass") {
            o.pass = value();
            o.pinnedPass = false;
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--chains") {
            o.chains.clear();
            std::stringstream list(value());
            std::string name;
            while (std::getline(list, name, ','))
                o.chains.push_back(name);
            if (o.chains == std::vector<std::string>{"all"})
                o.chains = AllChainNames();
        } else {
            return false;
        }
    }
    return true;
}

// The parent and utime + stime (in seconds) of every process now running.
struct ProcessTimes {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, double> cpu;
};

ProcessTimes AllProcessTimes() {
    ProcessTimes all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(end + 2));
        std::string state, skip;
        pid_t parent = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i)
            fields >> skip;  // pgrp .. cmajflt
        double utime = 0, stime = 0;
        fields >> utime >> stime;
        const pid_t pid = std::atoi(name.c_str());
        all.parent[pid] = parent;
        all.cpu[pid] = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return all;
}

// utime + stime of a process and everything it started that still runs (a
// browser's renderer and GPU processes), in seconds.
double CpuSeconds(pid_t pid) {
    ProcessTimes all = AllProcessTimes();
    double sum = 0;
    for (const auto& [process, cpu] : all.cpu) {
        for (pid_t p = process; p > 1; p = all.parent.count(p) ? all.parent[p] : 0) {
            if (p == pid) {
                sum += cpu;
                break;
            }
        }
    }
    return sum;
}

// Idle and total jiffies of each processor.
std::vector<std::pair<long long, long long>> CpuTimes() {
    std::vector<std::pair<long long, long long>> times;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        // Keeps cpu0, cpu1 and so on, and skips the "cpu " line, which sums them all.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ')
            continue;
        std::istringstream fields(line.substr(line.find(' ')));
        long long value = 0, total = 0, idle = 0;
        for (int i = 0; fields >> value; ++i) {
            total += value;
            if (i == 3 || i == 4)  // idle, iowait
                idle += value;
        }
        times.emplace_back(idle, total);
    }
    return times;
}

// The two processors that were most idle over the last second, "a,b".
std::string QuietestCores() {
    // The counters run since boot, so only the difference of two samples tells how idle a
    // processor is now.
    auto before = CpuTimes();
    std::this_thread::sleep_for(1s);
    auto after = CpuTimes();
    std::vector<std::pair<double, int>> idle;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        double total = static_cast<double>(after[i].second - before[i].second);
        idle.emplace_back(total > 0 ? (after[i].first - before[i].first) / total : 0, int(i));
    }
    // Sorting through reverse iterators puts the most idle first, and the higher index first on a
    // tie: idle shares of 0.90 for 0 and 0.97 for 3 and 5 give "5,3".
    std::sort(idle.rbegin(), idle.rend());
    if (idle.size() < 2)
        return "0,1";
    return std::to_string(idle[0].second) + "," + std::to_string(idle[1].second);
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// Shows the start value until the viewer reads it.
bool Settle(Chain& chain, StripReader& reader, int value) {
    chain.ShowCounter(value);
    return e2e::WaitFor(
        [&] {
            StripRead r = reader.Read();
            return r.upper == value && r.lower == value;
        },
        60s);
}

// False, said loudly, when the chain does not run as its name says.
bool AsNamed(Chain& chain, const std::string& out) {
    const std::string why = chain.NotAsNamed();
    if (!why.empty())
        std::printf("  %s: %s; its figures do not count (logs in %s)\n", chain.name.c_str(),
                    why.c_str(), out.c_str());
    return why.empty();
}

Figures RunChain(const std::string& name, const Options& o, int run) {
    Figures f;
    std::unique_ptr<Chain> chain = MakeChain(name);
    if (chain == nullptr) {
        std::printf("  %s: no such chain\n", name.c_str());
        return f;
    }
    std::string out = o.out + "/" + (o.pass == "as is" ? "as-is" : "pinned") + "-" + name + "-" +
                      std::to_string(run);
    std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str());
    StripReader reader;
    if (!chain->Start(out) || !chain->OpenCounter() || !reader.Open(chain->viewer.display.name)) {
        std::printf("  %s: did not start (logs in %s)\n", name.c_str(), out.c_str());
        return f;
    }
    // Warm the chain up with values outside the measured range.
    if (!Settle(*chain, reader, 0)) {
        std::printf("  %s: the viewer never showed the counter (logs in %s)\n", name.c_str(),
                    out.c_str());
        return f;
    }
    for (int v = 0; v < 60; ++v) {
        chain->ShowCounter(4000 + v % 90);
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<int>(o.intervalMs * 1e3)));
    }
    if (!Settle(*chain, reader, 0) || !AsNamed(*chain, out))
        return f;

    std::map<std::string, double> cpuBefore;
    for (const Program& p : chain->programs)
        cpuBefore[p.name] = CpuSeconds(p.process->pid);
    const auto start = std::chrono::steady_clock::now();
    ChangeResult r = RunChanges([&](int value) { return chain->ShowCounter(value); }, reader,
                                o.changes, o.intervalMs);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<double> latencies;
    int never = 0;
    for (int v = 1; v <= o.changes; ++v) {
        if (r.seenAt[v] == 0)
            ++never;
        else
            latencies.push_back((r.seenAt[v] - r.shownAt[v]) / 1e6);
    }
    f.valid = !latencies.empty() && AsNamed(*chain, out);
    f.p50 = Percentile(latencies, 50);
    f.p95 = Percentile(latencies, 95);
    f.p99 = Percentile(latencies, 99);
    f.min = latencies.empty() ? 0 : *std::min_element(latencies.begin(), latencies.end());
    f.max = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    f.neverShown = 100.0 * never / o.changes;
    f.torn = r.reads > 0 ? 100.0 * r.tornReads / r.reads : 0;
    std::printf(
        "  %-8s p50 %6.1f  p95 %6.1f  p99 %6.1f  min %5.1f  max %6.1f ms | never shown %4.1f %% "
        "| torn %.2f %% of %lld reads (%lld) | older than seen %lld\n",
        name.c_str(), f.p50, f.p95, f.p99, f.min, f.max, f.neverShown, f.torn,
        static_cast<long long>(r.reads), static_cast<long long>(r.tornReads),
        static_cast<long long>(r.olderReads));
    std::printf("          CPU s/min:");
    for (const Program& p : chain->programs)
        std::printf(" %s %.1f", p.name.c_str(),
                    (CpuSeconds(p.process->pid) - cpuBefore[p.name]) * 60.0 / wall);
    std::printf("\n");
    std::string presenterLog = chain->PresenterLog();
    if (!presenterLog.empty())
        f.stages = PrintStageBreakdown(r, presenterLog, chain->ViewerLog());
    chain->Stop();
    return f;
}

// The page against the Client as the viewer, measured in the same pass.
void PrintPageDifferences(const std::map<std::string, Figures>& figures) {
    auto ours = figures.find("ours");
    if (ours == figures.end() || !ours->second.valid)
        return;
    const Figures& a = ours->second;
    for (const char* page : {"chromium", "firefox"}) {
        auto b = figures.find(page);
        if (b == figures.end() || !b->second.valid)
            continue;
        const Figures& f = b->second;
        std::printf(
            "  %-8s - ours p50 %+.1f  p95 %+.1f  p99 %+.1f ms | / ours p50 %.2f  p95 %.2f | never "
            "shown %.1f vs %.1f %%\n",
            page, f.p50 - a.p50, f.p95 - a.p95, f.p99 - a.p99, f.p50 / a.p50, f.p95 / a.p95,
            f.neverShown, a.neverShown);
    }
}

void PrintRatios(const std::map<std::string, Figures>& best) {
    auto ours = best.find("ours");
    if (ours == best.end() || !ours->second.valid)
        return;
    const Figures& a = ours->second;
    PrintPageDifferences(best);
    for (const char* anchor : {"vnc", "ffmpeg"}) {
        auto b = best.find(anchor);
        if (b == best.end() || !b->second.valid)
            continue;
        std::printf(
            "  ours / %-6s p50 %.2f  p95 %.2f  p99 %.2f  never shown %.1f vs %.1f %%  torn %.2f vs "
            "%.2f %%\n",
            anchor, a.p50 / b->second.p50, a.p95 / b->second.p95, a.p99 / b->second.p99,
            a.neverShown, b->second.neverShown, a.torn, b->second.torn);
    }
}

// What a variant of the open chain costs against it, measured in the same
// pass: the lab's lock, the multicast group.
void PrintCost(const std::map<std::string, Figures>& best, const char* name, const char* label,
               double goalMs) {
    auto open = best.find("ours"), other = best.find(name);
    if (open == best.end() || other == best.end() || !open->second.valid || !other->second.valid)
        return;
    const Figures &a = other->second, &b = open->second;
    const double cost = a.p50 - b.p50;
    std::printf(
        "  %s p50 %+.2f  p95 %+.2f  p99 %+.2f ms (ratio p50 %.3f); goal p50 within +%.1f ms: %s\n",
        label, cost, a.p95 - b.p95, a.p99 - b.p99, a.p50 / b.p50, goalMs,
        cost <= goalMs ? "met" : "NOT met");
    // Both work only on the wire; the other stages' run-to-run spread
    // hides a small cost in the whole.
    if (a.stages.wire >= 0 && b.stages.wire >= 0)
        std::printf("  %s the wire's stages (send, relay, receive) p50 %+.2f ms (%.2f vs %.2f)\n",
                    label, a.stages.wire - b.stages.wire, a.stages.wire, b.stages.wire);
}

// The pinned pass is judged by p50 alone; the other also by its tail, its missed changes and its
// torn reads, where a single one fails the goal.
void PrintGoals(const Figures& f, bool pinned) {
    if (!f.valid)
        return;
    if (pinned) {
        std::printf("  goal pinned to 2 cores, p50 <= 22 ms: %s\n",
                    f.p50 <= 22 ? "met" : "NOT met");
        return;
    }
    bool met = f.p50 <= 16 && f.p95 <= 22 && f.p99 <= 30 && f.neverShown <= 1 && f.torn == 0;
    std::printf(
        "  goal p50 <= 16, p95 <= 22, p99 <= 30 ms, <= 1 %% never shown, nothing torn: %s\n",
        met ? "met" : "NOT met");
}

int RunPass(const Options& o) {
    std::printf("== %s: %d changes every %.2f ms, load average %.1f on %ld cores\n", o.pass.c_str(),
                o.changes, o.intervalMs, LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
    std::map<std::string, Figures> best;
    for (int run = 1; run <= o.runs; ++run) {
        std::map<std::string, Figures> thisRun;
        for (const std::string& name : o.chains) {
            Figures f = RunChain(name, o, run);
            std::fflush(stdout);
            thisRun[name] = f;
            if (f.valid && (!best[name].valid || f.p50 < best[name].p50))
                best[name] = f;
        }
        if (o.runs > 1) {
            std::printf("  run %d:\n", run);
            PrintPageDifferences(thisRun);
            PrintPresenterSizes(thisRun, false);
            PrintWaylandPresenters(thisRun, false);
        }
    }
    if (o.runs > 1)
        std::printf("  (ratios and goals below use each chain's best run by p50)\n");
    PrintRatios(best);
    PrintCost(best, "locked", "locked - open  ", 0.5);
    PrintCost(best, "multicast", "multicast - tcp", 3);
    PrintStagesAgainstOurs(best, "multicast");
    PrintPresenterSizes(best, true);
    PrintWaylandPresenters(best, true);
    PrintGoals(best["ours"], o.pass != "as is");
    std::printf("  load average at the end %.1f\n", LoadAverage());
    // This system's chains must give figures; an anchor may be missing here.
    for (const char* ours : {"ours", "multicast"})
        if (!best[ours].valid &&
            std::find(o.chains.begin(), o.chains.end(), ours) != o.chains.end())
            return 1;
    return 0;
}

// A sway chain asked for off the headless desktop.
bool NeedsSwayDesktop(const Options& o) {
    for (const std::string& name : o.chains)
        if (name.rfind("sway", 0) == 0 && MakeChain(name) != nullptr)
            return !OnSwayDesktop();
    return false;
}

// The whole pass again on the headless desktop, so that every chain runs
// in the same pass. As root the desktop runs as an unprivileged user: the
// logs go to a folder it may write.
int RunOnSwayDesktop(int argc, char** argv, const Options& o) {
    std::vector<std::string> words = {std::filesystem::read_symlink("/proc/self/exe").string()};
    words.insert(words.end(), argv + 1, argv + argc);
    // The desktop's user may not change routes: the group's goes in first.
    std::filesystem::create_directories(o.out);
    if (std::find(o.chains.begin(), o.chains.end(), "multicast") != o.chains.end() &&
        !RouteGroupThroughLoopback(o.out))
        return 1;
    if (geteuid() == 0) {
        const std::string out = o.out + "/desktop";
        std::filesystem::create_directories(out);
        std::filesystem::permissions(
            out, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        words.insert(words.end(), {"--out", out});
    }
    std::fflush(stdout);
    const int status = std::system(OnSwayDesktopCommand(words).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = LatencyOptions();
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    Options o;
    if (!Parse(argc, argv, o))
        return ToolUsageError(argv[0], options, "an option this program does not read", stderr);
    if (NeedsSwayDesktop(o))
        return RunOnSwayDesktop(argc, argv, o);
    HideSwayDesktop();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    int result = RunPass(o);
    if (!o.pinnedPass)
        return result;
    // The same again with this program and everything it starts on two cores.
    const std::string cores = o.cores.empty() ? QuietestCores() : o.cores;
    std::printf("== pinning to cores %s\n", cores.c_str());
    std::string command = "taskset -c " + cores + " /proc/" + std::to_string(getpid()) +
                          "/exe --pass pinned --changes " + std::to_string(o.changes) +
                          " --interval-ms " + std::to_string(o.intervalMs) + " --runs " +
                          std::to_string(o.runs) + " --out '" + o.out + "' --chains ";
    for (size_t i = 0; i < o.chains.size(); ++i)
        command += (i ? "," : "") + o.chains[i];
    std::fflush(stdout);
    int pinned = std::system(command.c_str());
    return result != 0 || pinned != 0 ? 1 : 0;
}
