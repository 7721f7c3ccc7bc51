// Glass-to-glass latency of the whole system on this machine: a counter
// drawn as large blocks on the presenter's screen changes every 33 ms; the
// viewer's display is grabbed every 2 ms and the counter read back. Prints
// p50/p95/p99 over the changes, the per-stage lines of the clients' logs,
// and the CPU time of presenter, viewer and server.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "UiTexts.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kBits = 12;  // counter bits; each also shown inverted
constexpr int kBlockW = kScreenW / (2 * kBits), kBlockH = 120;
constexpr int kStripTop = 820;  // below the presenter's own window
constexpr int kChanges = 330;   // measured changes (at least 300 seen)
constexpr auto kChangeInterval = 33ms;
const std::string kIdleTitle = ui_text::kTitleIdleConnected;
const std::string kViewingTitle = ui_text::kTitleViewing;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The counter strip: bit i as block 2i (white = 1) and its inverse as
// block 2i+1, so a picture caught between two values is recognised.
std::vector<uint32_t> StripPixels(int value) {
    std::vector<uint32_t> pixels(static_cast<size_t>(kScreenW) * kBlockH);
    for (int i = 0; i < 2 * kBits; ++i) {
        bool bit = (value >> (i / 2)) & 1;
        if (i % 2 == 1)
            bit = !bit;
        uint32_t colour = bit ? 0xFFFFFFu : 0x000000u;
        for (int y = 0; y < kBlockH; ++y) {
            std::fill_n(&pixels[static_cast<size_t>(y) * kScreenW + i * kBlockW], kBlockW, colour);
        }
    }
    return pixels;
}

struct CounterWindow {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;

    bool Open(const std::string& display) {
        c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c))
            return false;
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        uint32_t values[] = {0, 1};  // black background, override-redirect
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s->root, 0, kStripTop, kScreenW, kBlockH,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        Sync();
        return true;
    }
    // One request, so the X server never shows half of a change.
    void Show(int value) {
        std::vector<uint32_t> pixels = StripPixels(value);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kScreenW, kBlockH, 0, 0, 0, 24,
                      pixels.size() * 4, reinterpret_cast<const uint8_t*>(pixels.data()));
        Sync();
    }
    void Sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    ~CounterWindow() {
        if (c != nullptr)
            xcb_disconnect(c);
    }
};

// Grabs the viewer's counter strip through shared memory and reads it.
struct Grabber {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_shm_seg_t segment = 0;
    int shmId = -1;
    uint8_t* memory = nullptr;
    QRect area;  // the strip as the viewer shows it, in root coordinates
    double scale = 1;
    QRect video;

    bool Open(const std::string& display, const QRect& window) {
        c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        video = VideoRect(window.width(), window.height(), kScreenW, kScreenH)
                    .translated(window.topLeft());
        scale = static_cast<double>(video.width()) / kScreenW;
        int top = video.y() + static_cast<int>(kStripTop * scale);
        int height = static_cast<int>(kBlockH * scale);
        area = QRect(video.x(), top, video.width(), height);
        shmId = shmget(IPC_PRIVATE, static_cast<size_t>(area.width()) * area.height() * 4,
                       IPC_CREAT | 0600);
        if (shmId < 0)
            return false;
        memory = static_cast<uint8_t*>(shmat(shmId, nullptr, 0));
        segment = xcb_generate_id(c);
        xcb_shm_attach(c, segment, shmId, 0);
        return true;
    }
    // The value shown, or -1 when none can be read.
    int Read() {
        std::free(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, root, area.x(), area.y(), area.width(), area.height(), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
            nullptr));
        int value = 0;
        int y = area.height() / 2;
        for (int i = 0; i < 2 * kBits; i += 2) {
            bool bit = Bit(i, y), inverse = Bit(i + 1, y);
            if (bit == inverse)
                return -1;
            if (bit)
                value |= 1 << (i / 2);
        }
        return value;
    }
    bool Bit(int block, int y) {
        int x = static_cast<int>((block * kBlockW + kBlockW / 2) * scale);
        const uint8_t* p = memory + (static_cast<size_t>(y) * area.width() + x) * 4;
        int brightness = (p[0] + p[1] + p[2]) / 3;
        return brightness > 128;
    }
    ~Grabber() {
        if (memory != nullptr)
            shmdt(memory);
        if (shmId >= 0)
            shmctl(shmId, IPC_RMID, nullptr);
        if (c != nullptr)
            xcb_disconnect(c);
    }
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void PrintStageLines(const char* who, const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    std::vector<std::string> stages;
    while (std::getline(lines, line)) {
        if (line.find(" ms") != std::string::npos || line.find("avg") != std::string::npos) {
            stages.push_back(line);
        }
    }
    if (stages.empty()) {
        std::printf("  %s log: no per-stage timing lines\n", who);
        return;
    }
    size_t from = stages.size() > 6 ? stages.size() - 6 : 0;
    for (size_t i = from; i < stages.size(); ++i)
        std::printf("  %s: %s\n", who, stages[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    std::string out = argc > 1 ? argv[1] : "/tmp/e2e-latency";
    std::string bin = ProgramFolder();

    Process server;
    Machine presenter, viewer;
    if (!presenter.Start("presenter", out, kScreenW, kScreenH) ||
        !viewer.Start("viewer", out, 1280, 720)) {
        std::fprintf(stderr, "latency: Xvfb did not start\n");
        return 1;
    }
    presenter.display.SetBackground(TestPicture(kScreenW, kScreenH));
    if (!server.Start({bin + "/Server"}, {}, out + "/server.out") ||
        !presenter.StartClient(bin + "/Client") || !viewer.StartClient(bin + "/Client")) {
        return 1;
    }
    for (Machine* m : {&presenter, &viewer}) {
        if (!WaitFor([&] { return m->HasTitle(kIdleTitle); }, 30s)) {
            std::fprintf(stderr, "latency: %s did not connect\n", m->name.c_str());
            return 1;
        }
    }
    CounterWindow counter;
    if (!counter.Open(presenter.display.name))
        return 1;
    counter.Show(0);
    if (!presenter.OpenShareMenu(30s))
        return 1;
    presenter.ChooseFirstMonitor();
    if (!WaitFor([&] { return viewer.HasTitle(kViewingTitle); }, 30s))
        return 1;

    Grabber grabber;
    if (!grabber.Open(viewer.display.name, viewer.where))
        return 1;
    if (!WaitFor([&] { return grabber.Read() == 0; }, 30s)) {
        std::fprintf(stderr, "latency: the viewer never showed the counter\n");
        return 1;
    }

    const int total = kChanges + 1;
    std::vector<int64_t> shownAt(total, 0), seenAt(total, 0);
    std::atomic<bool> grabbing{true};
    std::thread reader([&] {
        auto next = std::chrono::steady_clock::now();
        while (grabbing) {
            int v = grabber.Read();
            int64_t now = NowNs();
            if (v > 0 && v < total && seenAt[v] == 0)
                seenAt[v] = now;
            next += 2ms;
            std::this_thread::sleep_until(next);
        }
    });

    double cpuPresenter = CpuSeconds(presenter.client.pid);
    double cpuViewer = CpuSeconds(viewer.client.pid);
    double cpuServer = CpuSeconds(server.pid);
    auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (int v = 1; v < total; ++v) {
        next += kChangeInterval;
        std::this_thread::sleep_until(next);
        counter.Show(v);
        shownAt[v] = NowNs();
    }
    std::this_thread::sleep_for(500ms);  // the last changes arrive
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double perMinute = 60.0 / wall;
    double presenterCpu = (CpuSeconds(presenter.client.pid) - cpuPresenter) * perMinute;
    double viewerCpu = (CpuSeconds(viewer.client.pid) - cpuViewer) * perMinute;
    double serverCpu = (CpuSeconds(server.pid) - cpuServer) * perMinute;
    grabbing = false;
    reader.join();

    std::vector<double> latencies;
    int missed = 0;
    for (int v = 1; v < total; ++v) {
        if (seenAt[v] == 0) {
            ++missed;
            continue;
        }
        latencies.push_back((seenAt[v] - shownAt[v]) / 1e6);
    }
    if (latencies.size() < 300) {
        std::printf("latency: only %zu of %d changes seen\n", latencies.size(), kChanges);
        if (latencies.empty())
            return 1;
    }
    std::printf(
        "glass-to-glass latency, 1920x1080 presenter, %zu changes seen of %d "
        "(%d skipped: a newer one came first):\n",
        latencies.size(), kChanges, missed);
    std::printf("  p50 %.1f ms   p95 %.1f ms   p99 %.1f ms   min %.1f ms   max %.1f ms\n",
                Percentile(latencies, 50), Percentile(latencies, 95), Percentile(latencies, 99),
                *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()));
    std::printf(
        "  goal: p50 <= 50 ms, p95 <= 80 ms: %s\n",
        Percentile(latencies, 50) <= 50 && Percentile(latencies, 95) <= 80 ? "met" : "NOT met");
    std::printf("CPU seconds per minute: presenter %.1f, viewer %.1f, server %.2f\n", presenterCpu,
                viewerCpu, serverCpu);
    PrintStageLines("presenter", presenter.Log());
    PrintStageLines("viewer", viewer.Log());
    for (Machine* m : {&presenter, &viewer})
        m->display.RequestClose(m->window);
    for (Machine* m : {&presenter, &viewer})
        m->client.Wait(10s);
    return 0;
}
