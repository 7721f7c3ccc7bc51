// SPDX-License-Identifier: GPL-3.0-or-later
// On an X display (run it under scripts/xvfb-run.sh, XVFB_SCREEN for the
// size): what a small change costs against a change of the whole screen,
// both measured in this run.
//  1. The capture work of one picture (the X source's fetch, the cursor
//     drawn in, scaling above 1080p, NV12), a 64 x 64 change against a
//     whole-screen one, in turns.
//  2. The presenter's CPU a minute, the real capture thread and encoder
//     sending to a socket pair, while someone types in an editor (a few
//     small areas change about 10 times a second, a text cursor blinks), the
//     same with libavcodec's encoder (which leaves no macroblock alone), and
//     while the whole screen changes 30 times a second. The drawing is done
//     by a child process, so only the presenter's own work is counted.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/CaptureThread.h"
#include "capture/MonitorList.h"
#include "capture/PictureWork.h"
#include "capture/XcbHandles.h"
#include "codec/H264Encoder.h"
#include "codec/MediaTransform.h"
#include "core/ClientState.h"
#include "process/ProgramOptions.h"
#include "protocol/Protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// A connection that draws on the root window: a fill of one colour, or
// random-ish pixels put as an image (a full-screen change in bands).
struct Painter {
    XcbConnection connection = ConnectToDisplay();
    xcb_screen_t* screen = nullptr;
    xcb_gcontext_t gc = 0;
    std::vector<uint32_t> pixels;
    uint32_t seed = 1;

    bool Ready() {
        if (!connection)
            return false;
        screen = ScreenOfNumber(connection.get(), 0);
        gc = xcb_generate_id(connection.get());
        xcb_create_gc(connection.get(), gc, screen->root, 0, nullptr);
        return true;
    }
    void Put(int x, int y, int w, int h) {
        xcb_connection_t* c = connection.get();
        const int band = std::max(1, 60000 / w);
        pixels.resize(static_cast<size_t>(w) * std::min(band, h));
        for (uint32_t& p : pixels)
            p = (seed = seed * 1103515245u + 12345u) >> 8;
        for (int row = 0; row < h; row += band) {
            const int rows = std::min(band, h - row);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, static_cast<uint16_t>(w),
                          static_cast<uint16_t>(rows), static_cast<int16_t>(x),
                          static_cast<int16_t>(y + row), 0, screen->root_depth,
                          static_cast<uint32_t>(w * rows * 4),
                          reinterpret_cast<const uint8_t*>(pixels.data()));
        }
    }
    // Text-like: a few strokes of one colour on the background.
    void Glyph(int x, int y, int w, int h) {
        xcb_connection_t* c = connection.get();
        uint32_t background = 0xF8F8F8, ink = (seed = seed * 1103515245u + 12345u) >> 8 & 0x3F3F3F;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &background);
        xcb_rectangle_t box{static_cast<int16_t>(x), static_cast<int16_t>(y),
                            static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &box);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &ink);
        xcb_rectangle_t strokes[3] = {
            {static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 3), 2,
             static_cast<uint16_t>(h - 6)},
            {static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 3), static_cast<uint16_t>(w - 3),
             2},
            {static_cast<int16_t>(x + 1), static_cast<int16_t>(y + h / 2),
             static_cast<uint16_t>(w - 4), 2},
        };
        xcb_poly_fill_rectangle(c, screen->root, gc, 3, strokes);
    }
    void Sync() {
        XcbReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(
            connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A cursor of the usual size, to draw in as the capture thread does.
CursorImage BenchCursor(int x, int y) {
    CursorImage cursor;
    cursor.showing = true;
    cursor.width = cursor.height = 24;
    cursor.screenX = x;
    cursor.screenY = y;
    cursor.pixels.assign(24 * 24, 0xFF202020u);
    return cursor;
}

bool MeasureCaptureWork(const MonitorInfo& monitor, int rounds) {
    Painter painter;
    if (!painter.Ready())
        return false;
    auto source = MakeXcbCaptureSource();
    if (source->Open(monitor).failedStep != OpenStep::None || !source->CreateStaging())
        return false;
    const int w = monitor.width, h = monitor.height;
    const EncodeSize encode = ComputeEncodeSize(w, h);
    const MonitorRect rect = monitor.desktopRect;
    PictureWork work;
    ScalerContext scaler;
    int cursorX = w / 3;
    // One picture: the source's wait and fetch, the cursor, the conversion.
    auto picture = [&](int x, int y, int pw, int ph) {
        painter.Put(x, y, pw, ph);
        painter.Sync();
        const double t0 = CpuMs();
        ChangedAreas changes = NoChange();
        AcquireResult got = source->Acquire(200);
        if (got.outcome == AcquireOutcome::Acquired)
            AddChanges(changes, got.changed, w, h);
        uint8_t* pixels = source->LendImage();
        CursorImage cursor = BenchCursor(rect.left + (cursorX ^= 1), rect.top + h / 3);
        const PixelArea drawn = CursorArea(w, h, rect, false, cursor);
        DrawCursor(pixels, w, h, rect, false, cursor);
        AddCursorChange(work, changes, drawn, w, h);
        ConvertPicture(work, &scaler, pixels, w, h, encode, changes, nullptr);
        return CpuMs() - t0;
    };
    H264Encoder encoder;
    const bool encoding = encoder.Open(encode.width, encode.height, 30, 6000000, 12000000);
    std::vector<EncodedFrame> units;
    int64_t time = 0;
    auto encodeOnce = [&] {
        units.clear();
        const double t0 = CpuMs();
        encoder.Encode(work.nv12.data(), time += 333333, false, units);
        return CpuMs() - t0;
    };
    picture(0, 0, w, h);
    picture(0, 0, w, h);
    std::vector<double> whole, small, ratios, encoded;
    for (int i = 0; i < rounds; ++i) {
        whole.push_back(picture(0, 0, w, h));
        // The first fetch after it brings the other segment up to date too
        // (a whole one here); the second is the small change's own.
        picture(w / 3, h / 3, 64, 64);
        small.push_back(picture(w / 2 + (i % 7), h / 2 + (i % 5), 64, 64));
        ratios.push_back(small.back() / whole.back());
        if (encoding)
            encoded.push_back(encodeOnce());
    }
    encoder.Close();
    std::printf(
        "capture work per picture at %dx%d -> %dx%d (fetch, cursor, %sNV12), process CPU, "
        "median of %d:\n",
        w, h, encode.width, encode.height, encode.scaling ? "scale, " : "", rounds);
    std::printf("  whole screen changed: %.3f ms\n", Median(whole));
    std::printf("  64 x 64 changed:      %.3f ms\n", Median(small));
    std::printf("  ratio 64 x 64 / whole: %.3f (median of the rounds' ratios)\n", Median(ratios));
    std::printf(
        "  for comparison, the encoder's CPU for a picture after a 64 x 64 change: %.3f ms\n",
        Median(encoded));
    return true;
}

// The drawing child: every 100 ms a typed character, the line's number and
// the status bar's column; the text cursor blinks every 500 ms. Or the whole
// screen 30 times a second.
[[noreturn]] void DrawInChild(bool typing, int width, int height) {
    Painter painter;
    if (!painter.Ready())
        _exit(1);
    if (typing) {
        // An editor's page of text to type on.
        uint32_t background = 0xF8F8F8;
        xcb_change_gc(painter.connection.get(), painter.gc, XCB_GC_FOREGROUND, &background);
        xcb_rectangle_t all{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
        xcb_poly_fill_rectangle(painter.connection.get(), painter.screen->root, painter.gc, 1,
                                &all);
        for (int line = 0; line < 40; ++line) {
            painter.Glyph(10, 40 + line * 20, 40, 18);
            for (int column = 0; column < 80; ++column)
                painter.Glyph(60 + column * 10, 40 + line * 20, 10, 18);
        }
        painter.Sync();
    }
    const Clock::time_point start = Clock::now();
    for (int tick = 0;; ++tick) {
        if (typing) {
            const int column = tick % 80, line = (tick / 80 + 7) % 40;
            const int x = 60 + column * 10, y = 40 + line * 20;
            painter.Put(x, y, 10, 18);                       // the character
            painter.Put(10, y, 40, 18);                      // the line number
            painter.Put(width - 200, height - 24, 120, 18);  // the status bar
            if (tick % 5 == 0)
                painter.Put(x + 10, y, 2, 18);  // the text cursor
            painter.Sync();
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100) * (tick + 1));
        } else {
            painter.Put(0, 0, width, height);
            painter.Sync();
            std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * (tick + 1));
        }
    }
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

struct Load {
    double cpuPerMinute = 0;
    double mbPerMinute = 0;
    double unitsPerSecond = 0;
};

// The capture thread's session runs all along; the child draws for seconds.
Load MeasureLoad(bool typing, const MonitorInfo& monitor, int seconds,
                 const std::atomic<long>& received, const std::atomic<long>& videos) {
    const pid_t child = fork();
    if (child == 0)
        DrawInChild(typing, monitor.width, monitor.height);
    // Past the page's first picture and the keyframe-sized ones after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long before = received, videosBefore = videos;
    const double cpu0 = ProcessCpuSeconds();
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double minutes = MsSince(t0) / 60000.0;
    const long bytes = received - before;
    const long units = videos - videosBefore;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return {cpu / minutes, bytes / 1e6 / minutes, units / (minutes * 60)};
}

void MeasurePresenter(const MonitorInfo& monitor, int seconds, int turns) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    std::atomic<long> received{0};
    std::atomic<long> videos{0};
    std::thread drain([&] {
        std::vector<uint8_t> stream;
        uint8_t buffer[65536];
        for (ssize_t n; (n = read(fds[1], buffer, sizeof(buffer))) > 0;) {
            received += n;
            stream.insert(stream.end(), buffer, buffer + n);
            size_t at = 0;
            while (stream.size() - at >= kFrameHeaderSize) {
                const FrameHeader header = UnpackFrameHeader(stream.data() + at);
                if (stream.size() - at < kFrameHeaderSize + header.length)
                    break;
                if (header.type == static_cast<uint8_t>(MessageType::VideoData))
                    ++videos;
                at += kFrameHeaderSize + header.length;
            }
            stream.erase(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(at));
        }
    });
    PublishServerSocket(fds[0]);
    clientState.role = ShareRole::Sharing;
    std::thread capture(CaptureThread);
    for (int i = 0; i < 200 && received == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // libavcodec's encoder is the baseline: x264 with every macroblock
    // searched, however little changed.
    struct Turns {
        const char* name;
        bool typing;
        bool wholeWork;
        bool libavcodec;
        std::vector<double> cpu;
        double mb = 0;
        double units = 0;
    } kinds[] = {
        {"typing", true, false, false, {}},
        {"typing, libavcodec's encoder", true, false, true, {}},
        {"typing, every picture redone whole", true, true, false, {}},
        {"whole screen 30 times a second", false, false, false, {}},
    };
    for (int turn = 0; turn < turns; ++turn) {
        for (Turns& kind : kinds) {
            SetWholePicturesForTesting(kind.wholeWork);
            // A new session, so the encoder is made anew.
            SetTransformEnumeratorForTesting(kind.libavcodec ? EnumAvTransforms
                                                             : TransformEnumerator{});
            ++clientState.shareGeneration;
            const Load load = MeasureLoad(kind.typing, monitor, seconds, received, videos);
            kind.cpu.push_back(load.cpuPerMinute);
            kind.mb += load.mbPerMinute / turns;
            kind.units += load.unitsPerSecond / turns;
        }
    }
    SetWholePicturesForTesting(false);
    SetTransformEnumeratorForTesting({});
    std::printf(
        "presenter CPU at %dx%d, %d turns of %d s each (typing: 3 small areas 10 times a "
        "second, a text cursor blinking):\n",
        monitor.width, monitor.height, turns, seconds);
    for (const Turns& kind : kinds) {
        std::printf("  %-36s %6.2f s a minute (%.2f MB a minute, %.1f pictures a second)\n",
                    kind.name, Median(kind.cpu), kind.mb, kind.units);
    }
    std::printf("  ratio typing / libavcodec's encoder: %.3f\n",
                Median(kinds[0].cpu) / Median(kinds[1].cpu));
    std::printf("  ratio typing / typing redone whole:  %.3f\n",
                Median(kinds[0].cpu) / Median(kinds[2].cpu));
    std::printf("  ratio typing / whole screen:         %.3f\n",
                Median(kinds[0].cpu) / Median(kinds[3].cpu));

    clientState.running = false;
    capture.join();
    CloseServerSocket();
    drain.join();
    close(fds[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = {
        .arguments = "[SECONDS]",
        .help =
            "On the X display: the capture work of a 64 x 64 change against a whole-screen\n"
            "one, and the presenter's CPU while someone types against the whole screen\n"
            "changing (SECONDS a turn, default 10, two turns). Run it under\n"
            "scripts/xvfb-run.sh; XVFB_SCREEN sets the size.\n",
        .maxArguments = 1,
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    RefreshMonitorList();
    MonitorInfo monitor;
    if (!FindMonitor(0, monitor)) {
        std::printf("no X display (run under scripts/xvfb-run.sh)\n");
        return 1;
    }
    if (!MeasureCaptureWork(monitor, 60)) {
        std::printf("cannot open the monitor\n");
        return 1;
    }
    std::fflush(stdout);
    MeasurePresenter(monitor, seconds, 2);
    return 0;
}
