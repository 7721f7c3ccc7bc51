// Runs the real programs for end-to-end checks: private Xvfb displays,
// Server and Client processes, window lookup, screenshots, clicks.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Polls done() every 20 ms until it is true or timeout passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A child process; killed (SIGKILL) and reaped when the object goes.
struct Process {
    pid_t pid = -1;
    int exitCode = -1;  // after Wait: the exit code, or 128 + signal
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();
    // Starts argv[0] (a path) with extra NAME=VALUE entries added to the
    // environment; output goes to logPath.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& logPath);
    bool Running();
    // Waits until the process ends, up to timeout; true when it ended.
    bool Wait(std::chrono::milliseconds timeout);
    void Kill(int signal);
};

struct XcbConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// One private Xvfb display (-noreset, number chosen by the server).
struct Display {
    std::string name;  // ":N"
    Process server;
    std::unique_ptr<xcb_connection_t, XcbConnectionDeleter> connection;
    xcb_window_t root = 0;
    int width = 0;
    int height = 0;

    bool Start(int width, int height, const std::string& logPath);
    QImage Screenshot();
    // The screen's root background: a still test picture for the presenter.
    bool SetBackground(const QImage& picture);
    // A viewable top-level window whose title is exactly title.
    bool FindWindow(const std::string& title, xcb_window_t& window, QRect& where);
    std::vector<std::string> WindowTitles();
    // What a window manager does for the close box.
    void RequestClose(xcb_window_t window);
    // xdotool: moves the pointer to (x, y) on the root and clicks button 1.
    bool Click(int x, int y);
};

// A test picture with gradients, colour blocks, edges and a little text.
QImage TestPicture(int width, int height);

// Peak signal-to-noise ratio in dB over the RGB channels of two images of
// one size (100 for identical images).
double Psnr(const QImage& a, const QImage& b);

// The presenter's screen as the viewer shows it: scaled into the viewer's
// client area of W x H (no strip) with the aspect ratio kept, centred.
QRect VideoRect(int W, int H, int w, int h);

// Mean of R, G and B over a rectangle.
double MeanBrightness(const QImage& image, const QRect& area);

}  // namespace e2e
