// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's CPU for the same fan-out in the open lab and in a locked one,
// side by side in one run: a forked child serves (open, or with a lab key),
// this process plays one presenter and N viewers, all through the lab's
// channel when locked. The figure is the relay's CPU seconds per GB of
// video delivered, and the ratio locked / open at each N.
//
//   relay_lab_fanout_bench [seconds-per-run]
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LabClientSupport.h"
#include "LabTestSupport.h"
#include "RelayChild.h"
#include "TestSockets.h"
#include "lab/Link.h"
#include "lab/SecureChannel.h"
#include "process/ProgramOptions.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"
#include "relay/ServerProgram.h"

namespace {

constexpr size_t kKeyframeBytes = 500'000;  // as relay_fanout_bench
constexpr size_t kDeltaBytes = 15'000;
constexpr int kGopLength = 60;

// One end of the bench: the socket and, locked, its channel.
struct End {
    int fd = -1;
    SecureChannelPtr channel;
    Link link() const { return Link(fd, channel.get()); }
};

End Connect(uint16_t port, const char* source, const LabKey* key) {
    End end;
    end.fd = ConnectFrom(port, source);
    std::string why;
    if (key != nullptr &&
        ConnectLabChannel(end.fd, *key, 10000, end.channel, why) != LabHandshakeEnd::Done) {
        std::fprintf(stderr, "lab handshake: %s\n", why.c_str());
        std::exit(1);
    }
    return end;
}

uint8_t ReadType(const End& end) {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (ReadFrameWith(end.link(), FrameReadOptions{}, type, payload) != FrameReadEnd::Message) {
        std::fprintf(stderr, "connection ended early\n");
        std::exit(1);
    }
    return type;
}

struct Result {
    double cpuSeconds = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    double CpuPerGB() const { return bytes ? cpuSeconds / (bytes / 1e9) : 0; }
    double MBps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};

// The relay serving viewers for seconds, the presenter sending unthrottled.
Result Run(int viewers, double seconds, const TestLab* lab) {
    int listenFd = StartListening(0);
    uint16_t port = LocalPort(listenFd);
    pid_t child = StartRelayChild(listenFd, lab ? lab->keyPath : "");
    ::close(listenFd);
    const LabKey* key = lab ? &lab->key : nullptr;

    End presenter = Connect(port, "127.0.0.2", key);
    ReadType(presenter);  // ShareIdle
    WriteFrame(presenter.link(), static_cast<uint8_t>(MessageType::ShareRequest), nullptr, 0);
    ReadType(presenter);  // ShareGranted
    std::vector<End> ends;
    for (int i = 0; i < viewers; ++i) {
        std::string source = "127.0.1." + std::to_string(1 + i / 50);  // 64 per address at most
        ends.push_back(Connect(port, source.c_str(), key));
        ReadType(ends.back());  // ShareActive
    }
    std::atomic<uint64_t> bytes{0};
    std::vector<std::thread> readers;
    for (const End& end : ends) {
        readers.emplace_back([&bytes, link = end.link()] {
            static PayloadBudget own;  // not the process budget: it is the relay's measure
            FrameReadOptions options;
            options.budget = &own;
            uint8_t type = 0;
            std::vector<uint8_t> payload;
            while (ReadFrameWith(link, options, type, payload) == FrameReadEnd::Message)
                bytes += payload.size();
        });
    }
    std::vector<uint8_t> keyframe(kKeyframeBytes), delta(kDeltaBytes);
    std::mt19937 random(1);
    for (auto* frame : {&keyframe, &delta}) {
        for (auto& b : *frame)
            b = static_cast<uint8_t>(random());
    }
    PackVideoHeader(VideoHeader{1, 1920, 1080}, keyframe.data());
    PackVideoHeader(VideoHeader{0, 1920, 1080}, delta.data());

    double cpuBefore = ProcessCpuSeconds(child);
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    uint64_t before = bytes;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const auto& frame = i % kGopLength == 0 ? keyframe : delta;
        if (!WriteFrame(presenter.link(), static_cast<uint8_t>(MessageType::VideoData),
                        frame.data(), static_cast<uint32_t>(frame.size())))
            break;
    }
    // What was sent is delivered (the queues hold at most a few frames).
    uint64_t last = 0;
    do {
        last = bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (bytes != last);
    Result result;
    result.cpuSeconds = ProcessCpuSeconds(child) - cpuBefore;
    result.bytes = bytes - before;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const End& viewer : ends)
        ::shutdown(viewer.fd, SHUT_RDWR);
    for (auto& reader : readers)
        reader.join();
    for (End& viewer : ends) {
        viewer.channel.reset();  // the channel before its socket
        ::close(viewer.fd);
    }
    presenter.channel.reset();
    ::close(presenter.fd);
    return result;
}

constexpr int kRounds = 3;

double MedianCpuPerGB(std::vector<Result> results) {
    std::sort(results.begin(), results.end(),
              [](const Result& a, const Result& b) { return a.CpuPerGB() < b.CpuPerGB(); });
    return results[results.size() / 2].CpuPerGB();
}

std::string LoadAverage() {
    return FileText("/proc/loadavg");
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    RunRelayChildIfAsked(argc, argv);
    const ToolOptions options = {
        .arguments = "[SECONDS] | SECONDS VIEWERS open|locked",
        .help =
            "The relay's CPU per GB delivered, a locked lab against the open one, at 50\n"
            "and 200 viewers, SECONDS per run (default 4). With VIEWERS, one run only.\n",
        .maxArguments = 3,
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    TestLab lab;
    if (!lab.ok) {
        std::fprintf(stderr, "no test lab: %s\n", lab.why.c_str());
        return 1;
    }
    if (argc > 3) {  // one run, for a profiler: seconds viewers open|locked
        bool locked = std::string(argv[3]) == "locked";
        Result r = Run(std::atoi(argv[2]), seconds, locked ? &lab : nullptr);
        std::printf("%s %s: %.1f MB/s, %.3f cpu s/GB\n", argv[3], argv[2], r.MBps(), r.CpuPerGB());
        return 0;
    }
    std::printf("load average before: %s", LoadAverage().c_str());
    std::printf("unthrottled presenter, keyframe %zu B every %d, others %zu B; %.1f s per run\n",
                kKeyframeBytes, kGopLength, kDeltaBytes, seconds);
    std::printf("%-8s %4s %10s %10s %12s\n", "lab", "N", "MB/s", "cpu s", "cpu s/GB");
    Run(50, 1.0, nullptr);  // warms the caches and the allocator; not counted
    std::vector<std::pair<int, double>> ratios;
    for (int viewers : {50, 200}) {
        // Open and locked alternate; each keeps its median figure.
        std::vector<Result> opens, lockeds;
        for (int round = 0; round < kRounds; ++round) {
            Result o = Run(viewers, seconds, nullptr);
            Result l = Run(viewers, seconds, &lab);
            std::printf("%-8s %4d %10.1f %10.2f %12.3f\n", "open", viewers, o.MBps(), o.cpuSeconds,
                        o.CpuPerGB());
            std::printf("%-8s %4d %10.1f %10.2f %12.3f\n", "locked", viewers, l.MBps(),
                        l.cpuSeconds, l.CpuPerGB());
            std::fflush(stdout);
            opens.push_back(o);
            lockeds.push_back(l);
        }
        ratios.emplace_back(viewers, MedianCpuPerGB(lockeds) / MedianCpuPerGB(opens));
    }
    std::printf("\nrelay CPU per GB, locked / open:");
    for (auto [viewers, ratio] : ratios)
        std::printf("  N=%d %.2f", viewers, ratio);
    std::printf("  (goal: at most 1.50)\nload average after: %s", LoadAverage().c_str());
    return 0;
}
