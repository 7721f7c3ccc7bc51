// Wayland capture against X11 capture in one run: milliseconds from a
// change of the screen to that picture in our consumer, and the consumer's
// CPU time per minute, while the whole 1920 x 1080 screen changes 30 times
// a second. Each picture carries the time it was drawn, in pixels (the
// stamp of WaylandPattern.h), read back from the captured copy.
//
//   scripts/wayland-run.sh scripts/xvfb-run.sh build/bin/capture_wayland_bench [SECONDS [TRACE]]
//
// wayland-run.sh gives the headless sway with the ScreenCast portal (the
// Wayland side, drawn by WaylandPicture); xvfb-run.sh an Xvfb as DISPLAY
// (the X11 side, drawn from a thread of this program).
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "WaylandPattern.h"
#include "WaylandTestSupport.h"
#include "capture/CaptureSource.h"
#include "capture/XcbHandles.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;

uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds(pthread_t thread) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

FILE* trace = nullptr;  // each picture's arrival and delay, when asked for

struct Figures {
    std::vector<double> latencyMs;
    int pictures = 0;
    double cpuSecondsPerMinute = 0;
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * values.size()))];
}

// Acquires for seconds, reading the stamp of every picture taken.
void Consume(CaptureSource& source, int seconds, Figures& figures) {
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
    const uint64_t end = NowNs() + uint64_t(seconds) * 1000000000u;
    while (NowNs() < end) {
        AcquireResult result = source.Acquire(33);
        if (result.outcome == AcquireOutcome::Lost)
            return;
        if (result.outcome != AcquireOutcome::Acquired || !source.ReadImage(picture.data()))
            continue;
        const uint64_t now = NowNs();
        const uint64_t stamp = ReadStamp(picture.data(), kWidth);
        ++figures.pictures;
        // A picture without a fresh stamp (the first, a torn one) is left out.
        if (stamp <= now && now - stamp < 1000000000u)
            figures.latencyMs.push_back((now - stamp) / 1e6);
        if (trace != nullptr)
            std::fprintf(trace, "%.3f %.1f\n", now / 1e9, (now - stamp) / 1e6);
    }
}

void FillField(std::vector<uint32_t>& pixels, uint32_t n) {
    const uint32_t shade = (n * 37) & 0xFF;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[size_t(y) * kWidth + x] =
                (shade << 16) | ((uint32_t(y) & 0xFF) << 8) | (x & 0xFF);
}

void PutStamp(std::vector<uint32_t>& pixels, uint64_t value) {
    for (int bit = 0; bit < kStampBits; ++bit) {
        const bool one = (value >> (kStampBits - 1 - bit)) & 1u;
        for (int y = 0; y < kStampCell; ++y)
            for (int x = 0; x < kStampCell; ++x)
                pixels[size_t(y) * kWidth + bit * kStampCell + x] = one ? 0xFFFFFF : 0;
    }
}

// The X side: a thread puts a changed full-screen picture on the root 30
// times a second (top band first, where the stamp is).
bool MeasureX11(int seconds, Figures& figures) {
    XcbConnection drawing = ConnectToDisplay();
    if (!drawing)
        return false;
    xcb_connection_t* c = drawing.get();
    xcb_screen_t* screen = ScreenOfNumber(c, 0);
    if (screen == nullptr || screen->width_in_pixels < kWidth || screen->height_in_pixels < kHeight)
        return false;
    auto source = MakeXcbCaptureSource();
    if (source->Open(OutputMonitor(0, 0, kWidth, kHeight)).failedStep != OpenStep::None ||
        !source->CreateStaging()) {
        return false;
    }
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    std::atomic<bool> drawingOn{true};
    std::thread painter([&] {
        std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
        const uint32_t bytes = uint32_t(kWidth) * kHeight * 4;
        const uint64_t period = 1000000000u / kFps;
        for (uint64_t next = NowNs(), n = 0; drawingOn; next += period, ++n) {
            while (NowNs() < next)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            FillField(pixels, uint32_t(n));
            PutStamp(pixels, NowNs());
            // One request (BIG-REQUESTS), so one picture is one change.
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, kWidth, kHeight, 0, 0, 0,
                          screen->root_depth, bytes,
                          reinterpret_cast<const uint8_t*>(pixels.data()));
            xcb_flush(c);
        }
    });
    const double cpu0 = ProcessCpuSeconds(), painter0 = ThreadCpuSeconds(painter.native_handle());
    const auto t0 = std::chrono::steady_clock::now();
    Consume(*source, seconds, figures);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double painterCpu = ThreadCpuSeconds(painter.native_handle()) - painter0;
    figures.cpuSecondsPerMinute = (ProcessCpuSeconds() - cpu0 - painterCpu) * 60 / wall;
    drawingOn = false;
    painter.join();
    return true;
}

// The Wayland side: WaylandPicture animates full screen on HEADLESS-1,
// captured through the portal and PipeWire.
bool MeasureWayland(int seconds, Figures& figures) {
    PictureClient client;
    if (!ChooseOutput("HEADLESS-1") || !client.Start("HEADLESS-1") || client.width != kWidth)
        return false;
    auto source = MakePortalCaptureSource();
    OpenResult opened = source->Open(OutputMonitor(0, 0, kWidth, kHeight));
    if (opened.failedStep != OpenStep::None || !source->CreateStaging()) {
        std::printf("portal: %s\n", opened.reason.c_str());
        return false;
    }
    // The animation runs in the client while this thread consumes.
    std::thread animate([&] { client.Command("animate 30 " + std::to_string(seconds + 2)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    Consume(*source, seconds, figures);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    figures.cpuSecondsPerMinute = (ProcessCpuSeconds() - cpu0) * 60 / wall;
    animate.join();
    return true;
}

void Print(const char* name, const Figures& f, int seconds) {
    std::printf(
        "%-8s change to frame p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  | %5.1f pictures/s"
        "  | consumer CPU %5.2f s/min\n",
        name, Percentile(f.latencyMs, 0.5), Percentile(f.latencyMs, 0.95),
        Percentile(f.latencyMs, 0.99), double(f.pictures) / seconds, f.cpuSecondsPerMinute);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
    if (argc > 2)
        trace = std::fopen(argv[2], "w");
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        std::printf("machine load %.2f %.2f %.2f, %u cores\n", load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
    Figures x11, wayland;
    if (!MeasureX11(seconds, x11)) {
        std::printf("cannot measure on the X display (run under scripts/xvfb-run.sh)\n");
        return 1;
    }
    if (!MeasureWayland(seconds, wayland)) {
        std::printf("cannot measure on Wayland (run under scripts/wayland-run.sh)\n");
        return 1;
    }
    std::printf("1920x1080, the whole screen changing %d times a second, %d s each:\n", kFps,
                seconds);
    Print("X11", x11, seconds);
    Print("Wayland", wayland, seconds);
    const double gap = Percentile(wayland.latencyMs, 0.5) - Percentile(x11.latencyMs, 0.5);
    std::printf(
        "Wayland p50 - X11 p50 = %+.2f ms (goal <= +5 ms: %s); CPU ratio Wayland/X11 %.2f\n", gap,
        gap <= 5 ? "met" : "NOT met",
        x11.cpuSecondsPerMinute > 0 ? wayland.cpuSecondsPerMinute / x11.cpuSecondsPerMinute : 0);
    return 0;
}
