// SPDX-License-Identifier: GPL-3.0-or-later
// Relay fan-out on loopback. A forked child runs the relay's accept loop;
// this process plays one presenter and N viewers. Every VideoData carries
// its send time, so each viewer measures send-to-receive latency. The raw
// baseline is a child that writes the same bytes straight to N sockets.
//
//   relay_fanout_bench [seconds-per-run]
//   relay_fanout_bench seconds viewers fps [stalled]   (one relay run; fps 0 unthrottled)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "FanoutReaders.h"
#include "RelayChild.h"
#include "TestSockets.h"
#include "process/ProgramOptions.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"
#include "relay/MonotonicClock.h"
#include "relay/ServerProgram.h"

namespace {

constexpr size_t kKeyframeBytes = 500'000;  // 1080p screen content at 6 Mbit/s
constexpr size_t kDeltaBytes = 15'000;
// A group of 60 frames is 500,000 + 59 * 15,000 = 1,385,000 bytes; at 30 fps it lasts two seconds,
// which makes about 5.5 Mbit/s for each viewer.
constexpr int kGopLength = 60;

// Bytes, messages and throughput are sums over all viewers of one run, so MBps grows with their
// number. Both rates use decimal units and give 0 instead of dividing by zero: 2 s of server CPU
// for 4,000,000,000 bytes is 0.5 s per GB.
struct Result {
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t messages = 0;
    uint64_t expectedMessages = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double keyP50Ms = 0;
    double firstViewerP50Ms = 0;  // per frame, the earliest viewer's latency
    double lastViewerP50Ms = 0;   // per frame, the latest viewer's latency
    double serverCpuSeconds = 0;
    double rssMb = 0;
    double peakRssMb = 0;
    double MBps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
    double CpuPerGB() const { return bytes ? serverCpuSeconds / (bytes / 1e9) : 0; }
};

// The two payloads are filled from a fixed seed, so the runs send the same bytes apart from the
// stamps. The headers go in last, over the first random bytes.
struct Frames {
    std::vector<uint8_t> keyframe;
    std::vector<uint8_t> delta;
    Frames() : keyframe(kKeyframeBytes), delta(kDeltaBytes) {
        std::mt19937 random(1);
        for (auto& b : keyframe)
            b = static_cast<uint8_t>(random());
        for (auto& b : delta)
            b = static_cast<uint8_t>(random());
        PackVideoHeader(VideoHeader{1, 1920, 1080}, keyframe.data());
        PackVideoHeader(VideoHeader{0, 1920, 1080}, delta.data());
    }
    // Writes the send time into the shared buffer itself and returns that buffer, so the frame
    // must be sent before the next call that picks the same one. Indexes 0, 60 and 120 give the
    // keyframe, those between them the delta.
    std::vector<uint8_t>& Stamped(int index) {
        auto& frame = index % kGopLength == 0 ? keyframe : delta;
        // In the baseline the stamp is made in the forked child while the readers run in the
        // parent, so this has to be a clock that both processes share.
        int64_t now = MonotonicNs();
        std::memcpy(frame.data() + kStampOffset, &now, sizeof(now));
        return frame;
    }
};

Frames& SharedFrames() {
    static Frames frames;
    return frames;
}

// Blocks for one whole message and drops its payload. RunRelay walks the handshakes in step with
// it; a connection lost there leaves nothing to measure, so the program ends.
uint8_t ReadType(int fd) {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!ReadFrame(fd, type, payload)) {
        std::fprintf(stderr, "connection ended early\n");
        std::exit(1);
    }
    return type;
}

// Sends frames for the given time: paced at fps, or as fast as possible
// when fps is 0. Returns the number of frames sent.
int SendFrames(const std::vector<int>& sockets, int fps, double seconds) {
    auto& frames = SharedFrames();
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    int index = 0;
    for (;; ++index) {
        // The end is checked before the pacing sleep, so one frame can still go out at the end
        // itself: 4 s at 30 fps sends frames 0 to 120 and returns 121 when the writes are quick.
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        if (fps > 0) {
            // Due times are counted from the start (frame 45 at 30 fps is due at 1.5 s), so a late
            // frame does not push back those after it.
            std::this_thread::sleep_until(start +
                                          index * std::chrono::nanoseconds(1'000'000'000) / fps);
        }
        // One stamp serves all sockets of this round, so in the baseline the latency of a later
        // socket includes the writes to the ones before it.
        const auto& frame = frames.Stamped(index);
        for (int fd : sockets) {
            if (!WriteFrame(fd, static_cast<uint8_t>(MessageType::VideoData), frame.data(),
                            static_cast<uint32_t>(frame.size()))) {
                return index;
            }
        }
    }
    return index;
}

// Waits until the readers have been quiet for a while (or a deadline).
void WaitQuiet(FanoutReaders& readers) {
    // Quiet means that the byte count stood still across one 300 ms sleep, so the call takes at
    // least that long. The deadline bounds the wait when data keeps trickling in.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    uint64_t last = readers.bytes;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        uint64_t now = readers.bytes;
        if (now == last)
            return;
        last = now;
    }
}

void Finish(Result& result, FanoutReaders& readers, int64_t startNs) {
    result.bytes = readers.bytes;
    result.messages = readers.messages;
    // The run ends at the last receipt, not now, so the quiet period that WaitQuiet sat through
    // does not lower the throughput.
    result.seconds = (readers.lastReceiveNs - startNs) / 1e9;
    StopReaders(readers);
    // The latency lists are sorted in place, so they are touched only after StopReaders.
    auto& l = readers.latenciesNs;
    if (!l.empty()) {
        std::sort(l.begin(), l.end());
        result.p50Ms = l[l.size() / 2] / 1e6;
        result.p99Ms = l[std::min(l.size() - 1, l.size() * 99 / 100)] / 1e6;
    }
    // The stamp identifies the frame, so grouping by it collects what the viewers measured for one
    // frame: latencies of 2, 5 and 3 ms leave the pair (2, 5).
    std::map<int64_t, std::pair<int64_t, int64_t>> spread;
    for (auto [stamp, latency] : readers.stampedLatenciesNs) {
        auto [it, fresh] = spread.try_emplace(stamp, latency, latency);
        if (!fresh) {
            it->second.first = std::min(it->second.first, latency);
            it->second.second = std::max(it->second.second, latency);
        }
    }
    if (std::getenv("BENCH_TRACE")) {
        for (auto& [stamp, range] : spread) {
            std::fprintf(stderr, "%.3f first %.3f last %.3f\n", (stamp - startNs) / 1e6,
                         range.first / 1e6, range.second / 1e6);
        }
    }
    // The two medians are taken independently, so the first and last figures may come from
    // different frames.
    if (!spread.empty()) {
        std::vector<int64_t> firsts, lasts;
        for (auto& [stamp, range] : spread) {
            firsts.push_back(range.first);
            lasts.push_back(range.second);
        }
        std::sort(firsts.begin(), firsts.end());
        std::sort(lasts.begin(), lasts.end());
        result.firstViewerP50Ms = firsts[firsts.size() / 2] / 1e6;
        result.lastViewerP50Ms = lasts[lasts.size() / 2] / 1e6;
    }
    auto& k = readers.keyLatenciesNs;
    // Only one frame in 60 is a keyframe, so the overall median says little about them.
    if (!k.empty()) {
        std::sort(k.begin(), k.end());
        result.keyP50Ms = k[k.size() / 2] / 1e6;
    }
}

// The relay takes at most 64 connections from one address.
std::string ViewerSource(int viewer) {
    return "127.0.1." + std::to_string(1 + viewer / 50);
}

// Threads beyond the number of viewers would have nothing to read: one viewer gets one thread, 200
// get eight unless BENCH_READERS says otherwise.
int ReaderThreads(int viewers) {
    const char* forced = std::getenv("BENCH_READERS");
    return std::min(viewers, forced ? std::atoi(forced) : 8);
}

Result RunRelay(int viewers, int fps, double seconds, bool withStalledViewer) {
    // The listener exists before the child does, so the connections below can queue in the kernel
    // while the relay is still starting.
    int listenFd = StartListening(0);
    uint16_t port = LocalPort(listenFd);
    // A fresh program image, so the relay's memory figures are its own and
    // not pages inherited from this process.
    pid_t child = StartRelayChild(listenFd);
    ::close(listenFd);

    int presenter = ConnectFrom(port, "127.0.0.2");
    ReadType(presenter);  // ShareIdle
    WriteFrame(presenter, static_cast<uint8_t>(MessageType::ShareRequest), nullptr, 0);
    ReadType(presenter);  // ShareGranted
    // Keeps reading what the relay sends back to the presenter, so that it cannot pile up in the
    // socket during the run.
    std::thread drain([presenter] {
        uint8_t type;
        std::vector<uint8_t> payload;
        while (ReadFrame(presenter, type, payload)) {
        }
    });
    std::vector<int> sockets;
    for (int i = 0; i < viewers; ++i) {
        sockets.push_back(ConnectFrom(port, ViewerSource(i).c_str()));
        // Waiting for this message means the relay has taken the viewer on, so all of them are in
        // before the first frame is sent.
        ReadType(sockets.back());  // ShareActive
    }
    int stalled = -1;
    if (withStalledViewer) {
        // The small receive buffer fills after little data, so the relay soon feels that this
        // viewer does not read. It stays out of the sockets list and therefore out of the expected
        // message count.
        stalled = ConnectFrom(port, "127.0.0.2", 4096);
        ReadType(stalled);
    }
    FanoutReaders readers;
    StartReaders(readers, sockets, ReaderThreads(viewers));

    // Taken after the handshakes, so connecting is not charged to the run; the second reading
    // follows WaitQuiet, so sending out queued frames is.
    double cpuBefore = ProcessCpuSeconds(child);
    int64_t startNs = MonotonicNs();
    int sent = SendFrames({presenter}, fps, seconds);
    WaitQuiet(readers);
    Result result;
    result.expectedMessages = static_cast<uint64_t>(sent) * viewers;
    result.serverCpuSeconds = ProcessCpuSeconds(child) - cpuBefore;
    // Memory has to be read while the child is alive, since its /proc entry loses these figures
    // once it is killed.
    result.rssMb = StatusMb(child, "VmRSS:");
    result.peakRssMb = StatusMb(child, "VmHWM:");
    Finish(result, readers, startNs);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::shutdown(presenter, SHUT_RDWR);
    // The shutdown ends the thread's blocking read. The descriptor is closed only after the join,
    // so its number cannot be reused while the thread still reads from it.
    drain.join();
    ::close(presenter);
    for (int fd : sockets)
        ::close(fd);
    if (stalled >= 0)
        ::close(stalled);
    return result;
}

// The viewers connect before there is a process to accept them and wait in the listener's backlog,
// which must have room for them all. The child then accepts and writes without any relay between.
Result RunBaseline(int viewers, double seconds) {
    int listenFd = StartListening(0);
    uint16_t port = LocalPort(listenFd);
    std::vector<int> sockets;
    for (int i = 0; i < viewers; ++i)
        sockets.push_back(ConnectFrom(port, ViewerSource(i).c_str()));
    FanoutReaders readers;
    StartReaders(readers, sockets, ReaderThreads(viewers));
    int64_t startNs = MonotonicNs();
    pid_t child = ::fork();
    // Only the forking thread exists in the child, so the readers go on in the parent alone.
    // Leaving through _exit skips the exit handlers and stdio buffers copied from the parent.
    if (child == 0) {
        std::vector<int> accepted;
        for (int i = 0; i < viewers; ++i) {
            int fd = ::accept(listenFd, nullptr, nullptr);
            ConfigureClientSocket(fd);
            accepted.push_back(fd);
        }
        SendFrames(accepted, 0, seconds);
        ::_exit(0);
    }
    ::close(listenFd);
    rusage usage{};
    int status = 0;
    ::wait4(child, &status, 0, &usage);
    WaitQuiet(readers);
    Result result;
    // The usage covers the child's whole life, accepts included, as there is no earlier reading to
    // subtract.
    result.serverCpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                              usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    result.expectedMessages = readers.messages;  // blocking writes lose nothing
    Finish(result, readers, startNs);
    for (int fd : sockets)
        ::close(fd);
    return result;
}

void PrintRow(const char* mode, int viewers, const Result& r) {
    double delivered = r.expectedMessages ? 100.0 * r.messages / r.expectedMessages : 0;
    // Memory is only measured for the relay (a process of its own).
    std::printf("%-22s %4d %10.1f %8.1f%% %8.3f %8.3f %8.3f %8.3f %8.3f %9.2f %8.1f %8.1f\n", mode,
                viewers, r.MBps(), delivered, r.p50Ms, r.p99Ms, r.keyP50Ms, r.firstViewerP50Ms,
                r.lastViewerP50Ms, r.CpuPerGB(), r.rssMb, r.peakRssMb);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // The relay child is this same program, so it has to branch off before its arguments are taken
    // for benchmark options.
    RunRelayChildIfAsked(argc, argv);
    const ToolOptions options = {
        .arguments = "[SECONDS] | SECONDS VIEWERS FPS [STALLED]",
        .help =
            "Relay fan-out on loopback against a raw writer, SECONDS per run (default 4):\n"
            "throughput, latency, CPU and memory for 1 to 200 viewers. With VIEWERS and FPS\n"
            "(0: unthrottled) one relay run only, STALLED 1 adding a viewer that never reads.\n",
        .maxArguments = 4,
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    // Builds the frames ahead of the runs, so the random fill is not timed and the baseline's
    // forked child inherits them ready made.
    SharedFrames();
    if (argc > 3) {  // one run: seconds viewers fps [stalled]
        int viewers = std::atoi(argv[2]);
        int fps = std::atoi(argv[3]);
        bool stalled = argc > 4 && std::atoi(argv[4]) != 0;
        PrintRow(fps ? "relay paced" : "relay unthrottled", viewers,
                 RunRelay(viewers, fps, seconds, stalled));
        return 0;
    }
    std::printf("frames: keyframe %zu B every %d, others %zu B; %.1f s per run\n", kKeyframeBytes,
                kGopLength, kDeltaBytes, seconds);
    std::printf("%-22s %4s %10s %9s %8s %8s %8s %8s %8s %9s %8s %8s\n", "mode", "N", "MB/s",
                "deliv", "p50 ms", "p99 ms", "key p50", "first", "last", "cpu s/GB", "RSS MB",
                "peak MB");
    std::printf(
        "(latency: presenter send to viewer receive; key: keyframes only; first/last: median\n"
        " over frames of the earliest and latest viewer; cpu: server CPU seconds per delivered\n"
        " GB; RSS: the relay process at the end of the run, 0 for the raw writer)\n");
    std::vector<std::pair<int, double>> ratios;
    double p99Plain = 0;
    for (int viewers : {1, 10, 50, 200}) {
        Result paced = RunRelay(viewers, 30, seconds, false);
        PrintRow("relay 30 fps", viewers, paced);
        if (viewers == 200)
            p99Plain = paced.p99Ms;
        Result unthrottled = RunRelay(viewers, 0, seconds, false);
        PrintRow("relay unthrottled", viewers, unthrottled);
        Result baseline = RunBaseline(viewers, seconds);
        PrintRow("raw writer (baseline)", viewers, baseline);
        // Both runs use the same viewer count and no pacing, so 1.00 means the relay keeps up with
        // plain socket writes.
        ratios.emplace_back(viewers, unthrottled.MBps() / baseline.MBps());
    }
    // The stalled viewer's effect is small against run-to-run noise, so
    // runs with and without it alternate and the medians are compared.
    std::vector<double> plain = {p99Plain}, withStalled;
    for (int i = 0; i < 3; ++i) {
        Result stalled = RunRelay(200, 30, seconds, true);
        PrintRow("relay 30 fps +stalled", 200, stalled);
        withStalled.push_back(stalled.p99Ms);
        // The 200-viewer run of the table is already the first plain sample, so two more make
        // three against three.
        if (i < 2) {
            Result again = RunRelay(200, 30, seconds, false);
            PrintRow("relay 30 fps", 200, again);
            plain.push_back(again.p99Ms);
        }
    }
    // With three sorted samples each, element 1 is the median.
    std::sort(plain.begin(), plain.end());
    std::sort(withStalled.begin(), withStalled.end());

    std::printf("\nunthrottled relay / raw writer throughput:");
    for (auto [viewers, ratio] : ratios)
        std::printf("  N=%d %.2f", viewers, ratio);
    std::printf(
        "\nmedian p99 at N=200, 30 fps: %.3f ms; with one stalled viewer %.3f ms (adds %.3f ms)\n",
        plain[1], withStalled[1], withStalled[1] - plain[1]);
    return 0;
}
