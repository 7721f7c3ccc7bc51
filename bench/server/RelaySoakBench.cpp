// SPDX-License-Identifier: GPL-3.0-or-later
// A long run of the relay as a lab uses it: one presenter at 30 pictures a
// second, 200 viewers that stay, and 20 viewers that leave and come back
// every second. Checks that the relay's resident memory stays flat, that no
// viewer misses a packet it was owed (each connection's video runs without a
// gap from its first keyframe), and the presenter's send time.
//
//   relay_soak_bench [seconds]   (default 600; a short run scales its windows)
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RelayChild.h"
#include "TestSockets.h"
#include "protocol/FrameIO.h"
#include "process/ProgramOptions.h"
#include "protocol/Protocol.h"
#include "relay/ServerProgram.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStableViewers = 200;
constexpr int kReconnectingViewers = 20;
constexpr int kFps = 30;
constexpr int kGopLength = 60;
constexpr size_t kKeyframeBytes = 500'000;
// At 30 fps this is 692,500 bytes a second for each viewer, or 138.5 MB/s for the 200 that stay.
constexpr size_t kDeltaBytes = 15'000;

// What all viewer connections found, summed.
struct ViewerTotals {
    // The viewer threads update these together, hence the atomics. A reconnecting slot adds one
    // connection for each visit.
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> missed{0};       // sequence numbers skipped after the first keyframe
    std::atomic<uint64_t> badStarts{0};    // first packet not a keyframe
    std::atomic<uint64_t> shortStable{0};  // stable viewers that did not get the last packet
    // Written by the presenter's thread after each successful write. The -1 for nothing sent
    // matches what ReadViewer returns for nothing received.
    std::atomic<int64_t> lastSent{-1};
};

struct Packet {
    bool keyframe = false;
    uint32_t sequence = 0;
};

// The payload must hold the video header and four more bytes, which ReadViewer checks first. The
// sequence is copied in native byte order, as the same process wrote it.
Packet Parse(const std::vector<uint8_t>& payload) {
    Packet p;
    p.keyframe = (payload[0] & 1) != 0;
    std::memcpy(&p.sequence, payload.data() + kVideoHeaderSize, sizeof(p.sequence));
    return p;
}

// Reads one connection until it ends or until `until`; counts gaps.
// Returns the last sequence received, or -1.
int64_t ReadViewer(int fd, Clock::time_point until, ViewerTotals& totals) {
    // Wider than the 32-bit sequence, so -1 cannot collide with a real number.
    int64_t last = -1;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // Polling for the time left keeps a silent connection from holding the thread past the
        // end. A negative timeout would make poll wait without limit, hence the floor of 0.
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0)
            continue;
        if (!ReadFrame(fd, type, payload))
            break;
        // Messages about the share itself arrive on the same connection and are skipped here, so
        // the callers need no handshake.
        if (type != static_cast<uint8_t>(MessageType::VideoData) ||
            payload.size() < kVideoHeaderSize + 4)
            continue;
        Packet packet = Parse(payload);
        totals.packets += 1;
        // Whatever was sent before a connection's first packet is not owed to it, so counting
        // starts there and only the packet's kind is checked.
        if (last < 0) {
            if (!packet.keyframe)
                totals.badStarts += 1;
        } else if (packet.sequence != static_cast<uint32_t>(last + 1)) {
            // After 41, a packet 45 counts 45 - 41 - 1 = 3 missed. A repeat or a step back counts
            // as one, and counting goes on from the new number.
            totals.missed += packet.sequence > last ? packet.sequence - last - 1 : 1;
        }
        last = packet.sequence;
    }
    return last;
}

std::string Source(int group, int index) {
    return "127.0." + std::to_string(group) + "." + std::to_string(1 + index / 50);
}

void StableViewer(uint16_t port, int index, Clock::time_point end, ViewerTotals& totals) {
    int fd = ConnectFrom(port, Source(2, index).c_str());
    totals.connections += 1;
    int64_t last = ReadViewer(fd, end, totals);
    // This comparison needs the presenter to have finished, which is why the end passed in lies
    // after the last picture.
    if (last != totals.lastSent)
        totals.shortStable += 1;
    ::close(fd);
}

// Connects, stays one second, leaves, and again, until the end; the slots
// start spread over the second so about 20 reconnect every second.
void ReconnectingViewer(uint16_t port, int index, Clock::time_point stop, ViewerTotals& totals) {
    // Slots start 50 ms apart: slot 0 at once, slot 19 after 950 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * index / kReconnectingViewers));
    // Five slots share each of four addresses, apart from those of the stable viewers.
    std::string source = "127.0.3." + std::to_string(1 + index % 4);
    // A visit begins only if its full second fits before the stop. The last sequence is ignored,
    // as these viewers leave in the middle of the stream; gaps and bad starts still count.
    while (Clock::now() + std::chrono::seconds(1) < stop) {
        int fd = ConnectFrom(port, source.c_str());
        totals.connections += 1;
        ReadViewer(fd, Clock::now() + std::chrono::seconds(1), totals);
        ::close(fd);
    }
}

// The sending thread alone fills sendMs, and main reads it only after joining that thread. Another
// thread counts the keyframe requests, so that counter is atomic.
struct Presenter {
    int fd = -1;
    std::vector<double> sendMs;
    std::atomic<uint64_t> keyframeRequests{0};
};

void Present(Presenter& presenter, double seconds, ViewerTotals& totals) {
    std::vector<uint8_t> keyframe(kKeyframeBytes, 0x4B), delta(kDeltaBytes, 0x44);
    PackVideoHeader(VideoHeader{1, 1920, 1080}, keyframe.data());
    PackVideoHeader(VideoHeader{0, 1920, 1080}, delta.data());
    auto start = Clock::now();
    // 600 s gives 18,000 pictures, numbered 0 to 17,999.
    auto frames = static_cast<uint32_t>(seconds * kFps);
    for (uint32_t i = 0; i < frames; ++i) {
        // Due times count from the start, so a slow write does not shift later pictures. The
        // interval is cut to 33,333,333 ns, which adds up to only about 6 microseconds over 18,000
        // pictures.
        std::this_thread::sleep_until(start + i * std::chrono::nanoseconds(1'000'000'000 / kFps));
        auto& frame = i % kGopLength == 0 ? keyframe : delta;
        // The number goes right behind the video header, where Parse looks for it.
        std::memcpy(frame.data() + kVideoHeaderSize, &i, sizeof(i));
        // Only the write is timed, not the pacing sleep, so a high value means the relay was slow
        // to take the data.
        auto before = Clock::now();
        if (!WriteFrame(presenter.fd, static_cast<uint8_t>(MessageType::VideoData), frame.data(),
                        static_cast<uint32_t>(frame.size()))) {
            std::fprintf(stderr, "presenter: write failed at %u\n", i);
            return;
        }
        presenter.sendMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        totals.lastSent = i;
    }
}

// Averages the half-open range from..to, cut to the samples that exist. An empty range gives 0,
// which main treats as no measurement.
double Mean(const std::vector<double>& values, size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < to && i < values.size(); ++i, ++n)
        sum += values[i];
    return n ? sum / n : 0;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    RunRelayChildIfAsked(argc, argv);
    const ToolOptions options = {
        .arguments = "[SECONDS]",
        .help =
            "A long relay run (default 600 s): 200 viewers that stay, 20 that reconnect every\n"
            "second, one presenter at 30 fps; the relay's memory, missed packets and the\n"
            "presenter's send time.\n",
        .maxArguments = 1,
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    double seconds = argc > 1 ? std::atof(argv[1]) : 600;
    // RSS every 10 s; the windows compared are the second minute and the last
    // one. A short run scales both: 30 samples, windows of a third of the run.
    double sampleEvery = seconds >= 180 ? 10 : std::max(seconds / 30, 0.5);
    double window = seconds >= 180 ? 60 : seconds / 3;
    std::printf(
        "soak: %d viewers + %d reconnecting every second, one presenter at %d fps, %.0f s\n",
        kStableViewers, kReconnectingViewers, kFps, seconds);
    std::printf("machine: %u cores, load average at start %s\n",
                std::thread::hardware_concurrency(), LoadAverage().c_str());
    std::fflush(stdout);

    int listenFd = StartListening(0);
    uint16_t port = LocalPort(listenFd);
    pid_t child = StartRelayChild(listenFd);
    ::close(listenFd);

    ViewerTotals totals;
    Presenter presenter;
    presenter.fd = ConnectFrom(port, "127.0.1.1");
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    ReadFrame(presenter.fd, type, payload);  // ShareIdle
    WriteFrame(presenter.fd, static_cast<uint8_t>(MessageType::ShareRequest), nullptr, 0);
    ReadFrame(presenter.fd, type, payload);  // ShareGranted
    // From here on this thread is the only reader of the presenter's socket, while the sending
    // thread only writes to it.
    std::thread requests([&] {
        uint8_t t;
        std::vector<uint8_t> p;
        while (ReadFrame(presenter.fd, t, p)) {
            if (t == static_cast<uint8_t>(MessageType::KeyframeRequest))
                presenter.keyframeRequests += 1;
        }
    });

    auto start = Clock::now();
    auto presentEnd =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Sending starts about half a second after start and so ends about that much past presentEnd,
    // which leaves roughly 2.5 s of these three for draining.
    auto viewersEnd = presentEnd + std::chrono::seconds(3);  // the last packets drain
    std::vector<std::thread> viewers;
    for (int i = 0; i < kStableViewers; ++i)
        viewers.emplace_back(StableViewer, port, i, viewersEnd, std::ref(totals));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(500));  // all in before the first keyframe
    for (int i = 0; i < kReconnectingViewers; ++i)
        viewers.emplace_back(ReconnectingViewer, port, i, presentEnd, std::ref(totals));
    std::thread sending(Present, std::ref(presenter), seconds, std::ref(totals));

    std::vector<double> rss;
    for (int i = 1; Clock::now() < presentEnd; ++i) {
        // Sample times lie on a fixed grid from start, so the time spent reading and printing does
        // not add up.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(i * sampleEvery));
        rss.push_back(StatusMb(child, "VmRSS:"));
        std::printf("t=%6.1f s  relay RSS %.1f MiB  viewer connections %llu\n", i * sampleEvery,
                    rss.back(), static_cast<unsigned long long>(totals.connections.load()));
        std::fflush(stdout);
    }
    sending.join();
    for (auto& t : viewers)
        t.join();
    // Read before the kill, while the child's status still holds its peak.
    double peak = StatusMb(child, "VmHWM:");
    ::shutdown(presenter.fd, SHUT_RDWR);
    // The shutdown ends the thread's blocking read; without it the join would wait for the relay
    // to close the connection.
    requests.join();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // In a 600 s run a window holds 6 of 60 samples: the second covers indexes 6 to 11 (t = 70 to
    // 120 s), the last 54 to 59. The first window is left out as warm-up.
    auto perWindow = static_cast<size_t>(window / sampleEvery);
    double second = Mean(rss, perWindow, 2 * perWindow);
    // The min keeps the unsigned subtraction from wrapping when there are fewer samples than one
    // window.
    double last = Mean(rss, rss.size() - std::min(rss.size(), perWindow), rss.size());
    auto& send = presenter.sendMs;
    std::sort(send.begin(), send.end());
    double p50 = send.empty() ? 0 : send[send.size() / 2];
    double p99 = send.empty() ? 0 : send[std::min(send.size() - 1, send.size() * 99 / 100)];
    double maxMs = send.empty() ? 0 : send.back();
    // A change of up to 10 % either way passes: from 200 MiB, 219 is flat and 221 is not. A second
    // window without samples fails.
    bool flat = second > 0 && std::abs(last - second) <= 0.10 * second;
    bool complete = totals.missed == 0 && totals.badStarts == 0 && totals.shortStable == 0;

    std::printf(
        "\nrelay RSS: second window mean %.1f MiB, last window mean %.1f MiB (%+.1f %%), "
        "peak %.1f MiB -> %s\n",
        second, last, second > 0 ? 100.0 * (last - second) / second : 0, peak,
        flat ? "flat" : "NOT FLAT");
    std::printf(
        "viewers: %llu connections, %llu packets, %llu missed, %llu not starting at a "
        "keyframe, %llu stable viewers short of the last packet -> %s\n",
        static_cast<unsigned long long>(totals.connections.load()),
        static_cast<unsigned long long>(totals.packets.load()),
        static_cast<unsigned long long>(totals.missed.load()),
        static_cast<unsigned long long>(totals.badStarts.load()),
        static_cast<unsigned long long>(totals.shortStable.load()),
        complete ? "none missed" : "PACKETS MISSED");
    std::printf(
        "presenter: %zu pictures, send time p50 %.3f ms, p99 %.3f ms, max %.3f ms -> %s; "
        "%llu keyframe requests\n",
        send.size(), p50, p99, maxMs, p99 < 5 ? "p99 < 5 ms" : "p99 NOT below 5 ms",
        static_cast<unsigned long long>(presenter.keyframeRequests.load()));
    std::printf("machine: load average at end %s\n", LoadAverage().c_str());
    // The exit status is 0 only when memory, completeness and send time all pass, so a script can
    // act on it.
    return flat && complete && p99 < 5 ? 0 : 1;
}
