// SPDX-License-Identifier: GPL-3.0-or-later
// The chains the latency benchmark measures, each from a presenter's X
// display to a viewer's, the viewer full screen at 1920 x 1080: this system
// (Server, presenter Client, viewer Client) open and locked with a lab key,
// the same with the browser page in Chromium or Firefox as the viewer, and
// as anchors a VNC pair and an ffmpeg x11grab -> libx264 -> mpegts/TCP ->
// ffplay pipeline. This system's chain also runs from presenter screens of
// 2560 x 1440 and 3840 x 2160 ("ours-1440p", "ours-2160p") to the same
// 1080p viewer, with the server's --multicast and the viewer on the group
// ("multicast"), and from a headless sway's output ("sway", "sway-30").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CounterScreen.h"
#include "Harness.h"

namespace bench {

struct Program {
    std::string name;
    e2e::Process* process;
};

struct Chain {
    std::string name;
    int presenterW = 1920, presenterH = 1080;  // the presenter's Xvfb screen
    e2e::Machine presenter, viewer;
    std::vector<std::unique_ptr<e2e::Process>> processes;
    std::vector<Program> programs;  // whose CPU time is reported
    virtual ~Chain() = default;
    // Starts everything up to the viewer showing the presenter full screen.
    virtual bool Start(const std::string& out) = 0;
    // Logs holding the debug stamps (this system only).
    virtual std::string PresenterLog() { return {}; }
    virtual std::string ViewerLog() { return {}; }
    // Empty, or why the chain did not run as its name says (the multicast
    // viewer not on the group): its figures then do not count.
    virtual std::string NotAsNamed() { return {}; }
    virtual void Stop() {}
    // The counter on the presenter's screen (CounterScreen.h), after Start:
    // by default two X windows on its display.
    virtual bool OpenCounter();
    virtual int64_t ShowCounter(int value);

  protected:
    CounterWindows counter;
    bool StartDisplays(const std::string& out);
    // Once the presenter shares: the viewer shows it, then full screen.
    bool ViewerFullScreen();
    // Closes the presenter's and the viewer's Client windows and waits.
    void CloseClients();
    e2e::Process* Spawn(const std::string& who, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env, const std::string& log);
};

std::unique_ptr<Chain> MakeChain(const std::string& name);
// "chromium" or "firefox": the browser page as the viewer (PageChain.cpp),
// a query for the page may follow ("firefox?paint=draw"); null for another
// name or where the browser viewer is not built.
std::unique_ptr<Chain> MakePageChain(const std::string& name);
// "sway" or "sway-30": this system with the presenter on a headless sway
// (SwayChain.cpp), captured through the ScreenCast portal at its own pace or
// with the portal's limit of 30 a second; null for another name or where
// the Wayland test programs are not built.
std::unique_ptr<Chain> MakeSwayChain(const std::string& name);
// Whether this process runs on the headless desktop the sway chains need
// (scripts/wayland-run.sh); the command that runs argv there, for main.
bool OnSwayDesktop();
std::string OnSwayDesktopCommand(const std::vector<std::string>& argv);
// On that desktop, for main before any chain starts: only the sway chains
// see it; every other program (a Client on Xvfb, a browser) would open its
// window or capture there instead of on its own X display.
void HideSwayDesktop();

// Every chain this build can run, in the order "--chains all" runs them.
std::vector<std::string> AllChainNames();

// Adds a route for 239.0.0.0/8 to lo in this private network namespace
// (false with a line on stderr elsewhere); the "multicast" chain needs it.
bool RouteGroupThroughLoopback(const std::string& out);

// The anchors' command lines, for the help text.
std::string AnchorCommands();

}  // namespace bench
