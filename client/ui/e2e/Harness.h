// SPDX-License-Identifier: GPL-3.0-or-later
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

// One private Xvfb display (-noreset, started by scripts/xvfb-run.sh). A
// display that did not start or was lost answers every question empty, so a
// failed test can still print what it has.
struct Display {
    std::string name;  // ":N"
    Process server;
    std::unique_ptr<xcb_connection_t, XcbConnectionDeleter> connection;
    xcb_window_t root = 0;
    int width = 0;
    int height = 0;

    bool Start(int width, int height, const std::string& logPath);
    // Uses a display that is already there (another desktop's X server).
    bool Attach(const std::string& displayName);
    bool Connected() const;
    QImage Screenshot();
    // The screen's root background: a still test picture for the presenter.
    bool SetBackground(const QImage& picture);
    // A viewable top-level window whose title is exactly title.
    bool FindWindow(const std::string& title, xcb_window_t& window, QRect& where);
    std::vector<std::string> WindowTitles();

    struct TitledWindow {
        xcb_window_t window;
        std::string title;  // empty when the window has none
    };
    // The mapped top-level windows, in stacking order.
    std::vector<TitledWindow> ViewableWindows();
    // Moves a top-level window, as a user dragging it would.
    void Move(xcb_window_t window, int x, int y);
    // What a window manager does for the close box.
    void RequestClose(xcb_window_t window);
    // xdotool: moves the pointer to (x, y) on the root and clicks button 1.
    bool Click(int x, int y, int count = 1);
    // xdotool: presses and releases a key (an X keysym name such as Escape).
    bool Key(const std::string& key);
    // xdotool: types text into the focused window, key by key.
    bool Type(const std::string& text);
};

// One lab machine: a display and the Client on it.
struct Machine {
    std::string name;
    std::string dir;  // temp folder: the client's log and the X server's
    Display display;
    Process client;
    xcb_window_t window = 0;  // found by HasTitle
    QRect where;

    // A fresh folder parent/name and a display of w x h.
    bool Start(const std::string& machineName, const std::string& parent, int w, int h);
    // The same with an existing display instead of a new Xvfb.
    bool Attach(const std::string& machineName, const std::string& parent,
                const std::string& displayName);
    bool StartClient(const std::string& clientPath, const std::vector<std::string>& env = {});
    // The same with a whole command line (a Windows client through Wine).
    bool StartClientCommand(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env = {});
    // True when a window has exactly this title; it becomes window/where.
    bool HasTitle(const std::string& title);
    std::string Titles();
    // The client area as it is on screen.
    QImage Window();
    // Clicks at a point of the window's client area.
    bool ClickAt(int x, int y, int count = 1);
    void Save(const QImage& image, const std::string& what);
    std::string Log();
    // Opens the share menu under "화면 공유 ▼" and waits until it shows.
    bool OpenShareMenu(std::chrono::milliseconds timeout);
    // Clicks the menu's first item.
    bool ChooseFirstMonitor();
};

// Waits until each machine has a window titled title; false at the first
// that has none within timeout, with why naming it and its windows.
bool AllHaveTitle(const std::vector<Machine*>& machines, const std::string& title,
                  std::chrono::milliseconds timeout, std::string& why);
// Prints each machine's window titles and client log, for a failed test.
void PrintMachines(const std::vector<Machine*>& machines);

// How well viewer's window shows the presenter's screen (PSNR, dB), scaled
// the same way; shown receives the window's picture.
double PictureMatch(Machine& viewer, const QImage& presenterScreen, QImage* shown);
// Waits until it is at least 30 dB; the best value seen. With a region,
// that part of the presenter's screen (one of its monitors) is expected.
double WaitForPicture(Machine& viewer, Display& presenter, std::chrono::milliseconds timeout,
                      QImage* shown, const QRect& region = {});

// Waits until the part lines of m's window matches the same part of expected
// (a picture of the whole client area) to at least 30 dB; shown receives the
// window's last picture.
bool WaitForWindowLines(Machine& m, const QImage& expected, const QRect& lines,
                        std::chrono::milliseconds timeout, QImage& shown);

std::string ReadFile(const std::string& path);
// The folder of the running program (where Server and Client are built).
std::string ProgramFolder();

// A test picture with gradients, colour blocks, edges and a little text.
QImage TestPicture(int width, int height);

// Peak signal-to-noise ratio in dB over the RGB channels of two images of
// one size (100 for identical images).
double Psnr(const QImage& a, const QImage& b);

// The presenter's screen as the viewer shows it: scaled into the viewer's
// client area (window) with the aspect ratio kept, centred, below the
// strip naming the presenter when the window shows one (a windowed viewer
// of a server that names presenters).
QRect VideoRect(const QImage& window, int w, int h);
// The height of that strip in window: 0 when there is none.
int ViewerStripHeight(const QImage& window);

// Mean of R, G and B over a rectangle.
double MeanBrightness(const QImage& image, const QRect& area);

}  // namespace e2e
