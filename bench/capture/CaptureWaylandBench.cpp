// SPDX-License-Identifier: GPL-3.0-or-later
// Wayland capture against X11 capture in one run: milliseconds from a
// change of the screen to that picture in our consumer, and the consumer's
// CPU time per minute, while the whole 1920 x 1080 screen changes 30 times
// a second. Each picture carries the time it was drawn, in pixels (the
// stamp of WaylandPattern.h), read back from the captured copy.
//
//   scripts/wayland-run.sh scripts/xvfb-run.sh build/bin/capture_wayland_bench [SECONDS [TRACE]]
//
// wayland-run.sh gives the headless sway with the ScreenCast portal (the
// Wayland side, drawn by WaylandPicture), or with WAYLAND_DESKTOP=gnome a
// headless mutter, whose own screen cast (the one behind GNOME's portal)
// is read by the same stream consumer; xvfb-run.sh an Xvfb as DISPLAY (the
// X11 side, drawn from a thread of this program).
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MutterCast.h"
#include "WaylandPattern.h"
#include "WaylandTestSupport.h"
#include "capture/CaptureSource.h"
#include "capture/PictureRate.h"
#include "capture/PipeWireStream.h"
#include "capture/PortalScreenCast.h"
#include "capture/XcbHandles.h"
#include "process/ProgramOptions.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Changes a second on either side (the fourth argument).
int changesPerSecond = 30;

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
// With a value, each change has a second step that much later: a small
// square moves (as a program redraws one part, then moves another).
int secondStepMs = 0;
constexpr int kSquare = 64;

struct Figures {
    std::vector<double> latencyMs;
    std::vector<double> deliveredMs;  // to the picture's arrival in our stream, where known
    int pictures = 0;
    double cpuSeconds = 0;  // the consumer's
    double wallSeconds = 0;
    double CpuPerMinute() const { return wallSeconds > 0 ? cpuSeconds * 60 / wallSeconds : 0; }
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * values.size()))];
}

// The capture thread's time for a picture after taking it (its encoder's
// on this machine), during which the next change may arrive.
constexpr auto kPictureWork = std::chrono::milliseconds(5);

// Waits for a picture's time as the capture thread does (PictureRate.h):
// false when the source was lost meanwhile.
bool WaitForPace(CaptureSource& source, PictureRate& rate, uint64_t lookedAt) {
    const int64_t noticed = int64_t(NowNs());
    // Found within 0.5 ms of the look: it was there already (as there).
    const bool pending = noticed - int64_t(lookedAt) < 500000;
    const PacedPicture paced = PacePicture(rate, noticed, pending, [&](int64_t at) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(at - int64_t(NowNs())));
        const AcquireOutcome newer = source.Acquire(0).outcome;
        return PaceLook{newer == AcquireOutcome::Lost, newer == AcquireOutcome::Acquired,
                        int64_t(NowNs())};
    });
    return !paced.lost;
}

// Acquires for seconds and takes each picture in as the capture thread
// does when no cursor is drawn in: at its pace, the source's own picture
// where it shows one in place (else a read into ours), then busy with it
// for kPictureWork. The delay is the stamp's age when the picture is taken.
void Consume(CaptureSource& source, double seconds, Figures& figures,
             const std::function<uint64_t()>& arrived = {}) {
    std::vector<uint8_t> copy(size_t(kWidth) * kHeight * 4);
    PictureRate rate;
    uint64_t lastStamp = 0;
    const uint64_t end = NowNs() + uint64_t(seconds * 1e9);
    while (NowNs() < end) {
        const uint64_t lookedAt = NowNs();
        AcquireResult result = source.Acquire(33);
        if (result.outcome == AcquireOutcome::Lost)
            return;
        if (result.outcome != AcquireOutcome::Acquired || !WaitForPace(source, rate, lookedAt))
            continue;
        const uint8_t* picture = source.ViewImage();
        if (picture == nullptr) {
            if (!source.ReadImage(copy.data()))
                continue;
            picture = copy.data();
        }
        const uint64_t now = NowNs();
        const uint64_t stamp = ReadStamp(picture, kWidth);
        ++figures.pictures;
        // A picture without a fresh stamp (the first, a torn one) is left
        // out, and so is the second step of a change (the same stamp).
        const bool repeat = stamp == lastStamp;
        lastStamp = stamp;
        if (!repeat && stamp <= now && now - stamp < 1000000000u) {
            figures.latencyMs.push_back((now - stamp) / 1e6);
            if (arrived)
                figures.deliveredMs.push_back((double(arrived()) - double(stamp)) / 1e6);
        }
        if (trace != nullptr)
            std::fprintf(trace, "%.3f %.1f\n", now / 1e9, (now - stamp) / 1e6);
        std::this_thread::sleep_for(kPictureWork);
        source.DoneWithImage();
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

// The X side: the root of the Xvfb, changed by a thread of this program.
struct XSide {
    XcbConnection drawing;
    xcb_screen_t* screen = nullptr;
    xcb_gcontext_t gc = 0;
    std::unique_ptr<CaptureSource> source;

    bool Open() {
        drawing = ConnectToDisplay();
        if (!drawing)
            return false;
        screen = ScreenOfNumber(drawing.get(), 0);
        if (screen == nullptr || screen->width_in_pixels < kWidth ||
            screen->height_in_pixels < kHeight)
            return false;
        source = MakeXcbCaptureSource();
        if (source->Open(OutputMonitor(0, 0, kWidth, kHeight)).failedStep != OpenStep::None ||
            !source->CreateStaging())
            return false;
        gc = xcb_generate_id(drawing.get());
        xcb_create_gc(drawing.get(), gc, screen->root, 0, nullptr);
        return true;
    }

    // A full-screen picture on the root changesPerSecond times a second while this
    // thread consumes.
    void Round(double seconds, Figures& figures) {
        xcb_connection_t* c = drawing.get();
        std::atomic<bool> drawingOn{true};
        std::thread painter([&] {
            std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
            const uint32_t bytes = uint32_t(kWidth) * kHeight * 4;
            const uint64_t period = 1000000000u / uint64_t(changesPerSecond);
            for (uint64_t next = NowNs(), n = 0; drawingOn; next += period, ++n) {
                while (NowNs() < next)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                FillField(pixels, uint32_t(n));
                PutStamp(pixels, NowNs());
                // One request (BIG-REQUESTS), so one picture is one change.
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, kWidth, kHeight, 0, 0,
                              0, screen->root_depth, bytes,
                              reinterpret_cast<const uint8_t*>(pixels.data()));
                xcb_flush(c);
                if (secondStepMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(secondStepMs));
                    const std::vector<uint32_t> white(kSquare * kSquare, 0xFFFFFF);
                    const int x = int(n * kSquare % (kWidth - kSquare));
                    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, kSquare, kSquare,
                                  int16_t(x), kHeight / 2, 0, screen->root_depth,
                                  kSquare * kSquare * 4,
                                  reinterpret_cast<const uint8_t*>(white.data()));
                    xcb_flush(c);
                }
            }
        });
        const double cpu0 = ProcessCpuSeconds();
        const double painter0 = ThreadCpuSeconds(painter.native_handle());
        const auto t0 = std::chrono::steady_clock::now();
        Consume(*source, seconds, figures);
        figures.wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double painterCpu = ThreadCpuSeconds(painter.native_handle()) - painter0;
        figures.cpuSeconds += ProcessCpuSeconds() - cpu0 - painterCpu;
        drawingOn = false;
        painter.join();
        // The last pictures drawn are let in before the other side's round.
        while (source->Acquire(100).outcome == AcquireOutcome::Acquired) {
        }
    }
};

// A desktop's cast of its monitor read by our stream consumer, as the
// portal's capture source reads it, so that the time the picture reached
// our stream is known: sway's through the ScreenCast portal, or mutter's own
// (GNOME's portal asks a person in a dialog first).
struct StreamSource final : CaptureSource {
    bool onMutter = false;
    MutterCast mutter;
    PortalCast portal;
    std::unique_ptr<PipeWireStream, void (*)(PipeWireStream*)> stream{nullptr, nullptr};

    ~StreamSource() override {
        stream.reset();
        ClosePortalCast(portal);
    }
    // The PipeWire remote and the node of the cast; -1 with reason set.
    int StartCast(uint32_t& node, std::string& reason) {
        if (onMutter) {
            const bool started = mutter.Start(MutterCursor::Embedded);
            node = mutter.node;
            reason = "mutter's screen cast: " + mutter.failure;
            return started ? ConnectToPipeWire() : -1;
        }
        portal = StartPortalCast(PortalCastRequest{});
        reason = "the ScreenCast portal: " + portal.reason;
        if (portal.outcome != PortalOutcome::Started || portal.streams.empty())
            return -1;
        node = portal.streams.front().nodeId;
        return dup(portal.pipewireFd);
    }
    OpenResult Open(const MonitorInfo&) override {
        OpenResult result;
        result.failedStep = OpenStep::Unavailable;
        uint32_t node = 0;
        const int fd = StartCast(node, result.reason);
        if (fd < 0)
            return result;
        stream = OpenPipeWireStream(fd, node, false, result.reason);
        close(fd);
        if (stream &&
            WaitForStreamSize(stream.get(), 5000, result.width, result.height, result.reason))
            result.failedStep = OpenStep::None;
        return result;
    }
    bool CreateStaging() override { return stream != nullptr; }
    AcquireResult Acquire(int timeoutMs) override {
        std::string reason;
        return ToAcquireResult(WaitForPicture(stream.get(), timeoutMs, reason));
    }
    bool ReadImage(uint8_t* destination) override {
        return CopyStreamPicture(stream.get(), destination);
    }
    const uint8_t* ViewImage() override { return ViewStreamPicture(stream.get()); }
    void DoneWithImage() override { EndStreamView(stream.get()); }
    uint64_t ArrivedNs() {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            StreamPictureArrived(stream.get()).time_since_epoch())
                            .count());
    }
    bool QueryPointer(PointerState&) override { return false; }
    bool QueryCursor(CursorImage&) override { return false; }
};

bool OnGnome() {
    const char* desktop = std::getenv("WAYLAND_DESKTOP");
    return desktop != nullptr && std::string(desktop) == "gnome";
}

// The Wayland side: WaylandPicture full screen, on sway's HEADLESS-1
// captured through the portal and PipeWire, or on mutter's monitor.
struct WaylandSide {
    PictureClient client;
    std::unique_ptr<StreamSource> source;

    bool Open() {
        auto cast = std::make_unique<StreamSource>();
        cast->onMutter = OnGnome();
        if (cast->onMutter ? !client.Start("")
                           : !ChooseOutput("HEADLESS-1") || !client.Start("HEADLESS-1"))
            return false;
        if (client.width != kWidth)
            return false;
        source = std::move(cast);
        OpenResult opened = source->Open(OutputMonitor(0, 0, kWidth, kHeight));
        if (opened.failedStep != OpenStep::None || !source->CreateStaging()) {
            std::printf("Wayland: %s\n", opened.reason.c_str());
            return false;
        }
        return true;
    }

    // The animation runs in the client (a second longer than the round)
    // while this thread consumes.
    void Round(double seconds, Figures& figures) {
        const int animateSeconds = int(seconds) + 2;
        std::thread animate([&] {
            client.Command("animate " + std::to_string(changesPerSecond) + " " +
                           std::to_string(animateSeconds) + " " + std::to_string(secondStepMs));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        StreamSource* cast = source.get();
        Consume(*source, seconds, figures, [cast] { return cast->ArrivedNs(); });
        figures.wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        figures.cpuSeconds += ProcessCpuSeconds() - cpu0;
        animate.join();
        while (source->Acquire(100).outcome == AcquireOutcome::Acquired) {
        }
    }
};

void Print(const char* name, const Figures& f) {
    std::printf(
        "%-8s change to frame p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  | %5.1f pictures/s"
        "  | consumer CPU %5.2f s/min\n",
        name, Percentile(f.latencyMs, 0.5), Percentile(f.latencyMs, 0.95),
        Percentile(f.latencyMs, 0.99), f.wallSeconds > 0 ? f.pictures / f.wallSeconds : 0,
        f.CpuPerMinute());
    // Where the stream's arrival is known, how much of that the desktop
    // took (to the picture's arrival in our stream) and how much we did.
    if (!f.deliveredMs.empty()) {
        std::printf(
            "         of which to its arrival in our stream p50 %6.2f ms, after it %.2f ms\n",
            Percentile(f.deliveredMs, 0.5),
            Percentile(f.latencyMs, 0.5) - Percentile(f.deliveredMs, 0.5));
        // A desktop that copies a change as soon as it is drawn hands most
        // over within a few ms; one that copies on its own clock spreads
        // them over its period.
        const auto atOnce = std::count_if(f.deliveredMs.begin(), f.deliveredMs.end(),
                                          [](double ms) { return ms < 5; });
        std::printf("         in our stream within 5 ms of the change: %.0f %% of %zu\n",
                    100.0 * double(atOnce) / double(f.deliveredMs.size()), f.deliveredMs.size());
    }
}

}  // namespace

// The two sides take turns, so that what else the machine does in the
// meantime falls on both alike.
int main(int argc, char** argv) {
    const ToolOptions options = {
        .arguments = "[SECONDS [TRACE_FILE|- [SECOND_STEP_MS|- [CHANGES_PER_SECOND]]]]",
        .help =
            "Wayland capture against X11 capture in turns (SECONDS in all, default 20, at\n"
            "least 4): from a change of the screen to that picture in our consumer, and the\n"
            "consumer's CPU time; TRACE_FILE receives every picture's times. With\n"
            "SECOND_STEP_MS each change has a second step that much later (a small square\n"
            "moves); CHANGES_PER_SECOND (default 30) sets how often the screen changes. Run\n"
            "it as\n"
            "scripts/wayland-run.sh scripts/xvfb-run.sh build/bin/capture_wayland_bench\n",
        .maxArguments = 4,
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    const int seconds = argc > 1 ? std::max(4, std::atoi(argv[1])) : 20;
    if (argc > 2 && std::string(argv[2]) != "-")
        trace = std::fopen(argv[2], "w");
    if (argc > 3 && std::string(argv[3]) != "-")
        secondStepMs = std::clamp(std::atoi(argv[3]), 0, 30);
    if (argc > 4)
        changesPerSecond = std::clamp(std::atoi(argv[4]), 1, 60);
    constexpr int kRounds = 4;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        std::printf("machine load %.2f %.2f %.2f, %u cores\n", load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
    XSide x;
    if (!x.Open()) {
        std::printf("cannot measure on the X display (run under scripts/xvfb-run.sh)\n");
        return 1;
    }
    WaylandSide wayland;
    if (!wayland.Open()) {
        std::printf("cannot measure on Wayland (run under scripts/wayland-run.sh)\n");
        return 1;
    }
    Figures x11Figures, waylandFigures;
    for (int round = 0; round < kRounds; ++round) {
        x.Round(double(seconds) / kRounds, x11Figures);
        wayland.Round(double(seconds) / kRounds, waylandFigures);
    }
    std::printf("1920x1080, the whole screen changing %d times a second", changesPerSecond);
    if (secondStepMs > 0)
        std::printf(" (a square moving %d ms after each)", secondStepMs);
    std::printf(", %d s each in %d turns:\n", seconds, kRounds);
    Print("X11", x11Figures);
    Print(OnGnome() ? "GNOME" : "sway", waylandFigures);
    const double gap =
        Percentile(waylandFigures.latencyMs, 0.5) - Percentile(x11Figures.latencyMs, 0.5);
    const double x11Cpu = x11Figures.CpuPerMinute();
    // wayland-run.sh limits sway's portal to 30 a second unless told otherwise.
    const char* limit = std::getenv("WAYLAND_MAX_FPS");
    const bool limited = !OnGnome() && (limit == nullptr || *limit == 0 || std::atoi(limit) > 0);
    const double goal = limited ? 8 : 3;
    std::printf(
        "Wayland p50 - X11 p50 = %+.2f ms (goal <= %+.0f ms %s: %s); CPU ratio Wayland/X11 "
        "%.2f\n",
        gap, goal, limited ? "under the portal's limit" : "as the portal comes",
        gap <= goal ? "met" : "NOT met", x11Cpu > 0 ? waylandFigures.CpuPerMinute() / x11Cpu : 0);
    return 0;
}
