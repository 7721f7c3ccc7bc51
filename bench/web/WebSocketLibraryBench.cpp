// SPDX-License-Identifier: GPL-3.0-or-later
// websocket_library_bench: the same broadcast served twice, by the real
// Server (Boost.Beast) and by a minimal relay on libwebsockets: 50 WebSocket
// viewers receiving the same 1080p-sized access units at 30 a second. For
// each, the server's CPU seconds per delivered GB and the delivery delay
// (the presenter's send to a viewer holding the whole message), and the
// libwebsockets / Beast ratios. Uses the fixed ports: run it through
// scripts/netns-run.sh.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "../../server/tests/TestSockets.h"
#include "../../server/web/tests/BrowserTestSupport.h"
#include "LwsRelay.h"
#include "WebBenchSupport.h"
#include "process/ProgramOptions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kViewers = 50;
constexpr int kUnits = 300;  // 10 s at 30 a second

struct Result {
    double cpuSeconds = 0;
    uint64_t delivered = 0;
    std::vector<double> delays;  // ms
};

// Streams the units at 30 a second over the presenter's connection and
// waits until the viewers have read what reaches them.
Result Broadcast(pid_t server, int presenter, const std::vector<size_t>& sizes) {
    // Send times in clock ticks by unit number; 0 means not sent yet. Atomic because the readers
    // look while this thread writes.
    std::vector<std::atomic<int64_t>> sentAt(kUnits);
    std::mutex delaysMutex;
    Result result;
    // Declared after the locals that onMessage captures, so on return it is destroyed before them
    // and joins its readers while they still exist.
    WebSocketViewers viewers;
    viewers.onMessage = [&](const uint8_t* data, size_t size) {
        uint32_t sequence = 0;
        if (size < kVideoHeaderSize + 4)
            return;
        std::memcpy(&sequence, data + kVideoHeaderSize, sizeof(sequence));
        if (sequence >= kUnits || sentAt[sequence] == 0)
            return;
        // The tick counts are taken as nanoseconds: a difference of 2500000 gives 2.5 ms.
        double ms = double(Clock::now().time_since_epoch().count() - sentAt[sequence]) / 1e6;
        std::lock_guard<std::mutex> lock(delaysMutex);
        result.delays.push_back(ms);
    };
    if (!viewers.Connect(kViewers, kHttpViewerPort)) {
        std::printf("the viewers could not connect\n");
        return result;
    }
    // The CPU baseline is read only after this pause, which keeps the cost of the 50 handshakes
    // out of the measurement.
    std::this_thread::sleep_for(500ms);
    uint64_t expected = 0;
    double cpu = ProcessCpuSeconds(server);
    auto start = Clock::now();
    for (int i = 0; i < kUnits; ++i) {
        // Each due time is counted from the start, so one late send does not push back the later
        // ones; unit 299 is due at 9.967 s.
        std::this_thread::sleep_until(start + i * 33333us);
        size_t size = sizes[size_t(i) % sizes.size()];
        auto payload = VideoPayload(i % 60 == 0, uint32_t(i), size);
        // Stamped before sending: a viewer could otherwise get the unit while its stamp is still
        // 0, and the sample would be dropped. The delay thus includes the send itself.
        sentAt[size_t(i)] = Clock::now().time_since_epoch().count();
        SendMessage(presenter, MessageType::VideoData, payload);
        // Counts framing as WebSocketViewers does, so that the two totals compare: a payload of
        // 100000 bytes adds 50 * 100010 = 5000500.
        expected += uint64_t(kViewers) * (payload.size() + (payload.size() >= 65536 ? 10 : 4));
    }
    // Units dropped from a full queue never arrive, so 99 % is enough, and the deadline ends the
    // wait when more is missing.
    for (auto deadline = Clock::now() + 10s;
         viewers.delivered < expected * 99 / 100 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    // Read before Close, so that tearing down the connections is not counted.
    result.cpuSeconds = ProcessCpuSeconds(server) - cpu;
    result.delivered = viewers.delivered;
    viewers.Close();
    return result;
}

// A share that is not granted leaves the Result empty, and main still adds it to the totals, as
// zeros.
Result ServeWithBeast(const std::vector<size_t>& sizes) {
    pid_t server = StartProgram(SERVER_BINARY, kHttpViewerPort);
    Presenter presenter;
    Result result;
    if (presenter.Share())
        result = Broadcast(server, presenter.fd, sizes);
    else
        std::printf("the Server did not grant the share\n");
    StopProgram(server);
    return result;
}

// Runs this same executable as a child with serve-lws, which main turns into
// ServeWithLibwebsockets. The relay so has a pid of its own, and its CPU time is apart from that
// of the presenter and the viewers.
Result ServeWithLws(const std::vector<size_t>& sizes) {
    pid_t server = StartProgram("/proc/self/exe", kTcpPort, "serve-lws");
    Result result;
    int presenter = ConnectLoopback(kTcpPort, "127.0.0.2");
    if (presenter >= 0) {
        result = Broadcast(server, presenter, sizes);
        ::close(presenter);
    } else {
        std::printf("the libwebsockets relay did not start\n");
    }
    StopProgram(server);
    return result;
}

void Print(const char* name, const Result& r) {
    std::printf(
        "%-16s %.2f GB delivered, server CPU %.2f s, %.2f s per GB; delay p50 %.2f ms, "
        "p95 %.2f ms\n",
        name, double(r.delivered) / 1e9, r.cpuSeconds, r.cpuSeconds / (double(r.delivered) / 1e9),
        Percentile(r.delays, 0.5), Percentile(r.delays, 0.95));
}

// The first number in the file is the one-minute average; -1 means it could not be read.
double LoadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the tool options, because this word is meant for the child that ServeWithLws
    // starts and is not a number of rounds.
    if (argc > 1 && std::string(argv[1]) == "serve-lws")
        return ServeWithLibwebsockets();
    const ToolOptions options = {
        .arguments = "[ROUNDS]",
        .help =
            "The same broadcast (50 WebSocket viewers, 1080p-sized units at 30 a second)\n"
            "served by the Server and by a minimal libwebsockets relay, ROUNDS times each\n"
            "(default 2): CPU per delivered GB and delivery delay, and their ratios. Uses\n"
            "the fixed ports: run it through scripts/netns-run.sh.\n",
        .maxArguments = 1,
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;

    if (!InPrivateNetworkNamespace()) {
        std::printf("uses the fixed ports: run it through scripts/netns-run.sh\n");
        return 1;
    }
    // The sizes of a real 1080p stream's access units, a keyframe first.
    TestStream stream = MakeTestStream(1920, 1080, 60, 60, false);
    std::vector<size_t> sizes;
    size_t total = 0;
    for (const auto& unit : stream.units) {
        sizes.push_back(unit.payload.size());
        total += unit.payload.size();
    }
    // Without a size, the average below and the modulo in Broadcast would divide by zero.
    if (sizes.empty()) {
        std::printf("the ffmpeg tool could not make the stream\n");
        return 1;
    }
    std::printf(
        "%d viewers, %d units at 30 a second, %zu bytes each on average "
        "(keyframe %zu), load average %.1f on %ld cores\n",
        kViewers, kUnits, total / sizes.size(), sizes[0], LoadAverage(),
        ::sysconf(_SC_NPROCESSORS_ONLN));
    // Text that is not a number reads as 0 and becomes 1 round.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    Result beast, lws;
    for (int round = 0; round < rounds; ++round) {
        Result b = ServeWithBeast(sizes);
        Result l = ServeWithLws(sizes);
        Print("Beast (Server)", b);
        Print("libwebsockets", l);
        // Sums, not an average of the rounds' ratios: 2 s for 1 GB and 2 s for 3 GB make 1.0 s per
        // GB, where averaging 2.0 and 0.67 would give 1.33. The delays are pooled the same way.
        beast.cpuSeconds += b.cpuSeconds;
        beast.delivered += b.delivered;
        beast.delays.insert(beast.delays.end(), b.delays.begin(), b.delays.end());
        lws.cpuSeconds += l.cpuSeconds;
        lws.delivered += l.delivered;
        lws.delays.insert(lws.delays.end(), l.delays.begin(), l.delays.end());
    }
    double beastPerGb = beast.cpuSeconds / (double(beast.delivered) / 1e9);
    double lwsPerGb = lws.cpuSeconds / (double(lws.delivered) / 1e9);
    std::printf("all %d rounds, load average %.1f:\n", rounds, LoadAverage());
    Print("Beast (Server)", beast);
    Print("libwebsockets", lws);
    // Above 1, libwebsockets costs more or is slower: 3.0 against 2.0 s per GB prints 1.50.
    std::printf("libwebsockets / Beast: CPU per GB %.2f, delay p50 %.2f\n", lwsPerGb / beastPerGb,
                Percentile(lws.delays, 0.5) / Percentile(beast.delays, 0.5));
    return 0;
}
