// SPDX-License-Identifier: GPL-3.0-or-later
// On an X display (run it under scripts/xvfb-run.sh): the time one changed
// 1080p picture takes from its change event to the bytes in memory, and
// the capture thread's CPU use while the desktop is still.
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "capture/CaptureSource.h"
#include "capture/CaptureThread.h"
#include "capture/MonitorList.h"
#include "capture/XcbHandles.h"
#include "core/ClientState.h"
#include "process/ProgramOptions.h"

namespace {

// Changes one pixel of the root window and waits until the server did it.
void TouchRoot(xcb_connection_t* c, xcb_screen_t* screen, xcb_gcontext_t gc, uint32_t value) {
    // The value is one 4-byte pixel at (10, 10). MeasureGrab raises it by one per call, so each
    // write differs from the one before.
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, gc, 1, 1, 10, 10, 0,
                  screen->root_depth, 4, reinterpret_cast<const uint8_t*>(&value));
    // The server handles the requests of one connection in order, so this reply arrives only after
    // the picture request was carried out. Waiting for it also flushes the queued requests, which
    // could otherwise sit in the client's buffer.
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// CPU time the given thread has used since it began, in seconds, or -1 when it has no clock. Only
// the difference of two readings tells the load, and the thread must not be joined yet, as its
// handle ends there.
double ThreadCpuSeconds(pthread_t thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return -1;
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool MeasureGrab(const MonitorInfo& monitor) {
    XcbConnection drawing = ConnectToDisplay();
    if (!drawing)
        return false;
    xcb_screen_t* screen = ScreenOfNumber(drawing.get(), 0);
    xcb_gcontext_t gc = xcb_generate_id(drawing.get());
    xcb_create_gc(drawing.get(), gc, screen->root, 0, nullptr);

    auto source = MakeXcbCaptureSource();
    if (source->Open(monitor).failedStep != OpenStep::None || !source->CreateStaging()) {
        std::printf("cannot open the monitor\n");
        return false;
    }
    // Takes in what is pending from the opening, whatever the outcome, so that it doesn't count
    // towards the first change below.
    source->Acquire(33);
    uint32_t value = 0;
    int missed = 0;
    std::vector<uint8_t> copy(static_cast<size_t>(monitor.width) * monitor.height * 4);
    // The work runs 101 times, the first untimed, and missed counts over all of them. The time
    // includes TouchRoot's round trip to the server, and a missed change can cost the full 33 ms
    // wait.
    double grab = MedianMs(100, [&] {
        TouchRoot(drawing.get(), screen, gc, ++value);
        if (source->Acquire(33).outcome != AcquireOutcome::Acquired)
            ++missed;
    });
    // No new Acquire here: the same picture is read each time, so this is the copy alone.
    double read = MedianMs(100, [&] { source->ReadImage(copy.data()); });
    std::printf("grab %dx%d: %.3f ms per changed picture (median of 100, %d missed)\n",
                monitor.width, monitor.height, grab, missed);
    std::printf("copy out of the staging image: %.3f ms\n", read);
    return true;
}

// Runs the real CaptureThread against one end of a socket pair. The drain thread empties the other
// end, since a full socket buffer could block the sender, and its byte count shows when the first
// data came.
void MeasureIdleCpu() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    std::atomic<long> received{0};
    std::thread drain([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(fds[1], buffer, sizeof(buffer))) > 0;)
            received += n;
    });
    PublishServerSocket(fds[0]);
    clientState.role = ShareRole::Sharing;
    std::thread capture(CaptureThread);

    // Let the session start and send its first picture.
    for (int i = 0; i < 200 && received == 0; ++i) {
        // At most 200 waits of 50 ms: after 10 s without a byte the measurement goes on anyway.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = received;
    const double cpu0 = ThreadCpuSeconds(capture.native_handle());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu1 = ThreadCpuSeconds(capture.native_handle());
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // For example, 0.05 s of CPU time over 5.0 s of wall time prints as 1.000 %.
    std::printf("capture thread, still desktop: %.3f %% of one core over %.1f s, %ld bytes sent\n",
                100.0 * (cpu1 - cpu0) / wall, wall, received - before);

    // The order matters: the capture thread is stopped and joined before its socket is closed, and
    // drain leaves its loop only when read reports the end of the stream or an error, so joining
    // it earlier would hang. Its own end is closed last, once nothing reads it.
    clientState.running = false;
    capture.join();
    CloseServerSocket();
    drain.join();
    close(fds[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = {
        .help =
            "On the X display: the time a changed 1080p picture takes from its change event\n"
            "to the bytes in memory, and the capture thread's CPU use while the desktop is\n"
            "still. Run it under scripts/xvfb-run.sh.\n",
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    RefreshMonitorList();
    MonitorInfo monitor;
    if (!FindMonitor(0, monitor)) {
        std::printf("no X display (run under scripts/xvfb-run.sh)\n");
        return 1;
    }
    if (!MeasureGrab(monitor))
        return 1;
    MeasureIdleCpu();
    return 0;
}
