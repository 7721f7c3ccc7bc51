// SPDX-License-Identifier: GPL-3.0-or-later
// Driving the private headless Wayland desktop of scripts/wayland-run.sh
// from a test: the full-screen picture client, the outputs (swaymsg) and the
// portal's chooser.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/MonitorList.h"

// The WaylandPicture program, full screen on the output that has the focus.
struct PictureClient {
    pid_t pid = -1;
    int toClient = -1;
    int fromClient = -1;
    int width = 0;
    int height = 0;
    PictureClient() = default;
    PictureClient(const PictureClient&) = delete;
    PictureClient& operator=(const PictureClient&) = delete;
    ~PictureClient();
    // Starts it on output (focused first; empty: the desktop's only one)
    // and waits for "ready W H"; on the compositor of waylandDisplay where
    // one is named, else of $WAYLAND_DISPLAY.
    bool Start(const std::string& output, const std::string& waylandDisplay = {});
    // Sends one command line and waits for its "ok"; what follows the "ok"
    // goes to rest when asked for.
    bool Command(const std::string& line, std::string* rest = nullptr);
};

// A connection to the PipeWire daemon of $XDG_RUNTIME_DIR, as the portal
// hands one over; -1 when there is none.
int ConnectToPipeWire();

// Runs swaymsg with the arguments; true on exit 0.
bool Sway(const std::string& arguments);

// Makes the portal's chooser pick this output next ("cancel" refuses),
// after waitSeconds, as a user taking that long at the dialog.
bool ChooseOutput(const std::string& name, int waitSeconds = 0);

// How many times the portal's chooser (its share dialog) has been asked.
int ChooserRuns();

// Watches the session bus for calls to the ScreenCast portal (dbus-monitor).
struct ScreenCastCallWatch {
    pid_t pid = -1;
    std::string file;
    ScreenCastCallWatch() = default;
    ScreenCastCallWatch(const ScreenCastCallWatch&) = delete;
    ScreenCastCallWatch& operator=(const ScreenCastCallWatch&) = delete;
    ~ScreenCastCallWatch();
    // Starts watching; true once the monitor is in place.
    bool Start();
    // The calls seen so far (CreateSession, SelectSources, Start, ...).
    int Calls() const;
};

// A monitor as the list would hold it, for opening a source directly.
MonitorInfo OutputMonitor(int left, int top, int width, int height);

// Whether every pixel of a packed BGRA picture of width x height shows the
// given pattern seed; on a difference, where is set to "x,y".
bool ShowsPattern(const std::vector<uint8_t>& bgra, int width, int height, int seed,
                  std::string* where = nullptr);

// Acquires from source until the picture read shows the pattern seed that
// client draws (true), the source is lost or 30 s pass; where as above.
bool AcquireUntilPattern(CaptureSource& source, PictureClient& client, int width, int height,
                         int seed, std::string& where);
