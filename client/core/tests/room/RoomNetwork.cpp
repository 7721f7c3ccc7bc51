// SPDX-License-Identifier: GPL-3.0-or-later
#include "RoomNetwork.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "NetnsSupport.h"
#include "RunProgram.h"

// Only the names, in the order server, presenter, viewers from 1, switch; nothing here checks that
// the namespaces exist. The test hands this list on for deletion, so a machine added to BuildRoom
// has to be added here too.
std::vector<std::string> Room::Namespaces() const {
    std::vector<std::string> names{Server(), Presenter()};
    for (int i = 1; i <= viewers; ++i)
        names.push_back(Viewer(i));
    names.push_back(Switch());
    return names;
}

// The switch and its bridge come first because each machine is then attached to them. The first
// failed step returns at once and leaves what was already made, which the caller removes through
// Namespaces().
bool BuildRoom(const Room& room) {
    if (room.viewers > kMostRoomViewers)
        return false;
    if (!RunIp({"netns", "add", room.Switch()}) ||
        !RunIp({"-n", room.Switch(), "link", "add", "br0", "type", "bridge"}) ||
        !RunIp({"-n", room.Switch(), "link", "set", "br0", "up"}))
        return false;
    std::vector<std::pair<std::string, std::string>> machines{{room.Server(), "10.214.0.1/24"},
                                                              {room.Presenter(), "10.214.0.2/24"}};
    for (int i = 1; i <= room.viewers; ++i)
        machines.push_back({room.Viewer(i), "10.214.0." + std::to_string(10 + i) + "/24"});
    int port = 0;
    // The order fixes the port names on the switch: p0 is the server's, p1 the presenter's, p2
    // viewer 1's. SpreadRoomReceivers relies on p0.
    for (const auto& [ns, address] : machines) {
        if (!RunIp({"netns", "add", ns}) ||
            !AttachToSwitch(room.Switch(), ns, "p" + std::to_string(port++), address))
            return false;
    }
    return true;
}

namespace {

// The command goes to nft as one argument with no shell between, so its braces and semicolons need
// no quoting.
bool Nft(const std::string& ns, const std::string& command) {
    std::string ignored;
    return RunProgram({"/usr/sbin/ip", "netns", "exec", ns, "/usr/sbin/nft", command}, "", ignored);
}

}  // namespace

// Adding a table or chain that is already there succeeds in nft, so a second call only appends its
// rule after the earlier ones.
bool FilterInput(const std::string& ns, const std::string& rule) {
    return Nft(ns, "add table inet room") &&
           Nft(ns, "add chain inet room in { type filter hook input priority 0; }") &&
           Nft(ns, "add rule inet room in " + rule);
}

// Matches by address alone, so the media port and both FEC ports are hit alike.
bool FilterGroup(const std::string& ns, const std::string& verdict) {
    return FilterInput(ns, "ip daddr 239.0.0.0/8 " + verdict);
}

// Deletes the whole table, and with it every rule that FilterInput put there; it fails when there
// is none.
bool UnfilterGroup(const std::string& ns) {
    return Nft(ns, "delete table inet room");
}

bool ShapeServerLink(const Room& room, const std::string& rate) {
    std::string ignored;
    return RunProgram(
        {"/usr/sbin/ip", "netns", "exec", room.Server(), "/usr/sbin/tc", "qdisc", "add", "dev",
         "eth0", "root", "tbf", "rate", rate, "burst", "32kb", "limit", "1514000"},
        "", ignored);
}

namespace {

// Which processors take in what eth0 (or port) of ns receives: a hex mask.
bool SteerReceive(const std::string& ns, const std::string& device, int processor) {
    char mask[32];
    std::snprintf(mask, sizeof(mask), "%x", 1u << processor);
    std::string ignored;
    // The shell is there for the redirection. "ip netns exec" mounts a /sys of the namespace's
    // own, so the path finds that namespace's device.
    return RunProgram(
        {"/usr/sbin/ip", "netns", "exec", ns, "sh", "-c",
         std::string("echo ") + mask + " > /sys/class/net/" + device + "/queues/rx-0/rps_cpus"},
        "", ignored);
}

}  // namespace

bool SpreadRoomReceivers(const Room& room, int processors) {
    // With one processor there is nothing to spread, which counts as success; above 31 the
    // steering is left alone too, and the result is also true.
    if (processors < 2 || processors > 31)
        return processors >= 1;
    bool ok = SteerReceive(room.Switch(), "p0", 0);
    // Processor 0 is kept for the server's port and the viewers share the rest: with 4 processors,
    // viewers 1, 2 and 3 get 1, 2 and 3, and viewer 4 gets 1 again. The call stands before "&& ok"
    // so that one failure does not skip the later viewers.
    for (int i = 1; i <= room.viewers; ++i)
        ok = SteerReceive(room.Viewer(i), "eth0", 1 + (i - 1) % (processors - 1)) && ok;
    return ok;
}

uint64_t ServerLinkDrops(const Room& room) {
    std::string text;
    RunProgram({"/usr/sbin/ip", "netns", "exec", room.Server(), "/usr/sbin/tc", "-s", "qdisc",
                "show", "dev", "eth0"},
               "", text);
    // The first "dropped " in the listing is read; 0 also stands for output without one.
    const size_t at = text.find("dropped ");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 8, nullptr, 10);
}

bool CountServerEgress(const Room& room) {
    const std::string ns = room.Server();
    const std::string port = std::string(kRoomGroup).substr(std::string(kRoomGroup).find(':') + 1);
    const int media = std::atoi(port.c_str());
    // The counters must exist before the rules that name them. Counting ends no evaluation, so
    // with media port 9524 a datagram to 9526 or 9528 adds to both "group" and "fec".
    return Nft(ns, "add table inet egress") && Nft(ns, "add counter inet egress group") &&
           Nft(ns, "add counter inet egress fec") && Nft(ns, "add counter inet egress unicast") &&
           Nft(ns, "add chain inet egress out { type filter hook output priority 0; }") &&
           Nft(ns, "add rule inet egress out ip daddr 239.0.0.0/8 counter name group") &&
           Nft(ns, "add rule inet egress out ip daddr 239.0.0.0/8 udp dport { " +
                       std::to_string(media + 2) + ", " + std::to_string(media + 4) +
                       " } counter name fec") &&
           Nft(ns,
               "add rule inet egress out ip daddr != 10.214.0.2 meta l4proto tcp counter "
               "name unicast");
}

namespace {

uint64_t CounterBytes(const std::string& ns, const std::string& name) {
    std::string text;
    RunProgram({"/usr/sbin/ip", "netns", "exec", ns, "/usr/sbin/nft", "list", "counter", "inet",
                "egress", name},
               "", text);
    const size_t at = text.find("bytes ");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 6, nullptr, 10);
}

}  // namespace

ServerEgress ReadServerEgress(const Room& room) {
    return {CounterBytes(room.Server(), "group"), CounterBytes(room.Server(), "fec"),
            CounterBytes(room.Server(), "unicast")};
}

// "ip netns exec" replaces itself with the program, so the returned pid is the program's own and
// signals and waits reach it directly. It is -1 when the fork failed.
pid_t StartIn(const std::string& ns, const std::string& output, std::vector<std::string> args) {
    std::fflush(nullptr);  // else the child writes the parent's unwritten lines too
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::FILE* out = std::freopen(output.c_str(), "w", stdout);
        (void)out;
        std::vector<std::string> all{"/usr/sbin/ip", "netns", "exec", ns};
        if (ns.empty())
            all.clear();
        all.insert(all.end(), args.begin(), args.end());
        // These pointers lead into the strings of "all", which must not change from here on.
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The steady clock, which the presenter's "U" lines use as well, so times from different processes
// on this machine can be compared.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Polls every 50 ms and collects the child's status, so ask once for each pid. Death by a signal
// counts as false, like a non-zero exit.
bool ExitsWithin(pid_t pid, int seconds) {
    const int64_t end = NowMs() + seconds * 1000;
    while (NowMs() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    StopNow(pid);
    return false;
}

void StopNow(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

uint64_t TransmittedBytes(const std::string& ns) {
    std::string text;
    RunProgram(
        {"/usr/sbin/ip", "netns", "exec", ns, "cat", "/sys/class/net/eth0/statistics/tx_bytes"}, "",
        text);
    return std::strtoull(text.c_str(), nullptr, 10);
}

// A file that does not exist yet gives an empty result, which lets callers poll with it while a
// tool is starting.
ToolOutput ReadToolOutput(const std::string& path) {
    ToolOutput out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "U" || kind == "V") {
            Picture p;
            int key = 0, group = 0;
            words >> p.hash >> key;
            // A "U" line has no group field: its third value is already the time.
            if (kind == "V")
                words >> group;
            words >> p.ms;
            p.keyframe = key != 0;
            p.fromGroup = group != 0;
            out.pictures.push_back(p);
        } else if (kind == "S") {
            // Each "S" line replaces the one before, so the last one's totals remain.
            out.counts.clear();
            std::string pair;
            while (words >> pair) {
                size_t eq = pair.find('=');
                if (eq != std::string::npos)
                    out.counts[pair.substr(0, eq)] = std::stol(pair.substr(eq + 1));
            }
        } else if (kind == "K") {
            words >> out.keyframeRequests;
        }
    }
    return out;
}
