// SPDX-License-Identifier: GPL-3.0-or-later
// browser_viewer_bench latency: a 1080p stream at 30 pictures a second into
// headless Chromium; the page's delay from a unit's arrival on the WebSocket
// to its picture drawn, WebCodecs (http://localhost) and Media Source
// (http on a LAN-style name), against the page painting with drawImage
// alone, and the time from the decoder's output to the picture drawn for
// each way of painting; optionally beside threads that keep the cores busy.
// browser_viewer_bench cpu: the real Server relaying the same units to 50
// stream protocol viewers, then to 50 WebSocket viewers; its CPU time per
// delivered GB for each, and the ratio.
// Both use the fixed ports: run through scripts/netns-run.sh.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "../../server/tests/TestSockets.h"
#include "../../server/web/tests/BrowserTestSupport.h"
#include "WebBenchSupport.h"
#include "process/ProgramOptions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct PageRun {
    std::vector<double> delays;    // arrival to drawn, ms
    std::vector<double> decoded;   // arrival to the decoder's output, ms (WebCodecs)
    std::vector<double> painting;  // the decoder's output to drawn, ms (WebCodecs)
    std::string paint;             // the page's choice of how to paint, when it made one
};

// Streams the units at 30 a second into one page; its drawn delays.
PageRun RunPage(const TestStream& stream, const std::string& url,
                const std::vector<std::string>& flags, const std::string& id) {
    PageReports& reports = StartTestServer(true).reports;
    Browser browser;
    PageRun run;
    if (!browser.Start(url + "&report=events&id=" + id, flags))
        return run;
    if (!reports.Take(id, "state", "\"state\":\"idle\"", 60s))
        return run;
    Presenter presenter;
    if (!presenter.Share())
        return run;
    reports.Take(id, "state", "\"state\":\"viewing\"", 30s);
    auto start = Clock::now();
    for (size_t i = 0; i < stream.units.size(); ++i) {
        std::this_thread::sleep_until(start + i * 33333us);
        presenter.Send(stream.units[i]);
    }
    std::this_thread::sleep_for(500ms);
    for (const auto& report : reports.TakeAll(id, "drawn")) {
        // The first second holds the player's start; only the steady stream counts.
        if (JsonNumber(report.json, "index") >= 30) {
            run.delays.push_back(JsonNumber(report.json, "latency"));
            if (double decoded = JsonNumber(report.json, "decoded"); decoded >= 0) {
                run.decoded.push_back(decoded);
                run.painting.push_back(run.delays.back() - decoded);
            }
        }
    }
    if (auto paint = reports.Take(id, "paint", "", 0ms))
        run.paint = paint->json;
    presenter.Stop();
    return run;
}

// Threads that spin for the whole run, to see the page on a busy machine.
struct BusyThreads {
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (running)
                    spin = spin + 1;
            });
    }
    ~BusyThreads() {
        running = false;
        for (auto& thread : threads)
            thread.join();
    }
};

double LoadAverage() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Baseline: the page painting every picture with drawImage on its own
// thread (the browser's colours); then the page as served, which converts
// the decoder's planes in script onto a low-latency 2d canvas where WebGL
// renders in software, as here (the Client's colours); the same conversion
// in the WebGL shader; then Media Source.
int Latency(int busyThreads) {
    if (ChromiumPath().empty()) {
        std::printf("SKIP: chromium is not installed\n");
        return 0;
    }
    TestStream stream = MakeTestStream(1920, 1080, 240, 60, false);
    if (stream.units.empty()) {
        std::printf("the ffmpeg tool could not make the stream\n");
        return 1;
    }
    BusyThreads busy(busyThreads);
    struct Path {
        const char* name;
        std::string url;
        std::vector<std::string> flags;
        double goal;
    } paths[] = {
        {"WebCodecs, drawImage (baseline)", "http://localhost:9522/?paint=draw", {}, 16},
        {"WebCodecs", "http://localhost:9522/?", {}, 16},
        {"WebCodecs, WebGL shader", "http://localhost:9522/?paint=gl", {}, 16},
        {"Media Source",
         "http://vantrel-lab.test:9522/?",
         {"--host-resolver-rules=MAP vantrel-lab.test 127.0.0.1"},
         50},
    };
    std::printf("%d spinning threads beside the page, %ld cores\n", busyThreads,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    double baseline = -1, baselinePainting = -1;
    int id = 0;
    for (const auto& path : paths) {
        PageRun run = RunPage(stream, path.url, path.flags, std::to_string(++id));
        double p50 = Percentile(run.delays, 0.5);
        std::printf(
            "%-32s 1920x1080: %zu pictures drawn, arrival to drawn p50 %.1f ms, p95 %.1f ms "
            "(goal p50 <= %.0f ms), load average %.1f\n",
            path.name, run.delays.size(), p50, Percentile(run.delays, 0.95), path.goal,
            LoadAverage());
        if (!run.decoded.empty()) {
            double painting = Percentile(run.painting, 0.5);
            std::printf("%-32s arrival to decoded p50 %.1f ms, decoded to drawn p50 %.1f ms\n", "",
                        Percentile(run.decoded, 0.5), painting);
            if (baselinePainting < 0)
                baselinePainting = painting;
            else if (baselinePainting > 0)
                std::printf("%-32s decoded to drawn p50 / baseline's: %.2f\n", "",
                            painting / baselinePainting);
        }
        if (!run.paint.empty())
            std::printf("%-32s painting: %s\n", "", run.paint.c_str());
        if (baseline < 0)
            baseline = p50;
        else if (std::string(path.name) == "WebCodecs" && baseline > 0)
            std::printf("%-32s p50 / baseline p50: %.2f\n", "", p50 / baseline);
    }
    return 0;
}

// ---- CPU per GB

constexpr int kViewers = 50;
constexpr int kUnits = 240;
constexpr size_t kUnitBytes = 200000;

struct Phase {
    double cpuSeconds = 0;
    uint64_t delivered = 0;
};

// Sends the units at 60 a second and waits until the viewers have read
// what reaches them.
Phase Relay(pid_t server, std::atomic<uint64_t>& delivered, Presenter& presenter) {
    std::this_thread::sleep_for(300ms);
    uint64_t before = delivered;
    double cpu = ProcessCpuSeconds(server);
    auto start = Clock::now();
    for (int i = 0; i < kUnits; ++i) {
        std::this_thread::sleep_until(start + i * 16667us);
        presenter.Send(VideoPayload(i % 60 == 0, uint32_t(i), kUnitBytes));
    }
    uint64_t expected = before + uint64_t(kViewers) * kUnits * (kUnitBytes + 9);
    for (auto deadline = Clock::now() + 10s;
         delivered < expected * 99 / 100 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    return {ProcessCpuSeconds(server) - cpu, delivered - before};
}

int Cpu() {
    pid_t server = StartProgram(SERVER_BINARY, kHttpViewerPort);
    Presenter presenter;
    if (!presenter.Share()) {
        std::printf("no server\n");
        return 1;
    }
    std::atomic<uint64_t> delivered{0};
    std::vector<std::thread> readers;

    // Stream protocol viewers: every byte read counts.
    std::vector<int> clients;
    for (int i = 0; i < kViewers; ++i) {
        int fd = ConnectLoopback(kTcpPort);
        clients.push_back(fd);
        readers.emplace_back([fd, &delivered] {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return;
                delivered += uint64_t(n);
            }
        });
    }
    Phase tcp = Relay(server, delivered, presenter);
    for (int fd : clients)
        ::shutdown(fd, SHUT_RDWR);
    for (auto& reader : readers)
        reader.join();
    for (int fd : clients)
        ::close(fd);

    // WebSocket viewers through Beast's client, as a browser would read.
    WebSocketViewers viewers;
    if (!viewers.Connect(kViewers, kHttpViewerPort)) {
        std::printf("the WebSocket viewers could not connect\n");
        return 1;
    }
    Phase web = Relay(server, viewers.delivered, presenter);
    viewers.Close();

    double tcpPerGb = tcp.cpuSeconds / (double(tcp.delivered) / 1e9);
    double webPerGb = web.cpuSeconds / (double(web.delivered) / 1e9);
    std::printf("%d viewers, %d units of %zu bytes at 60 a second\n", kViewers, kUnits, kUnitBytes);
    std::printf("stream protocol: %.2f GB delivered, server CPU %.2f s, %.2f s per GB\n",
                double(tcp.delivered) / 1e9, tcp.cpuSeconds, tcpPerGb);
    std::printf("WebSocket:       %.2f GB delivered, server CPU %.2f s, %.2f s per GB\n",
                double(web.delivered) / 1e9, web.cpuSeconds, webPerGb);
    std::printf("WebSocket / stream protocol CPU per GB: %.2f (goal <= 1.5)\n",
                webPerGb / tcpPerGb);
    StopProgram(server);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = {
        .arguments = "latency [SPINNING_THREADS] | cpu",
        .help =
            "latency: a 1080p stream at 30 pictures a second into headless Chromium, the\n"
            "page's delay from a unit's arrival to its picture drawn, optionally beside\n"
            "threads that keep the cores busy. cpu: the Server's CPU time per delivered GB\n"
            "for 50 WebSocket viewers against 50 stream protocol viewers. Uses the fixed\n"
            "ports: run it through scripts/netns-run.sh.\n",
        .minArguments = 1,
        .maxArguments = 2,
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    if (!InPrivateNetworkNamespace()) {
        std::printf("uses the fixed ports: run it through scripts/netns-run.sh\n");
        return 1;
    }
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "latency")
        return Latency(argc > 2 ? std::atoi(argv[2]) : 0);
    if (mode == "cpu")
        return Cpu();
    return ToolUsageError(argv[0], options, "unknown mode " + mode, stderr);
}
