// SPDX-License-Identifier: GPL-3.0-or-later
// mutter's own screen cast of its monitor, with a remote-desktop session
// for the pointer (scripts/wayland-run.sh with WAYLAND_DESKTOP=gnome): the
// interfaces behind GNOME's portal, driven from a test without a dialog.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

enum class MutterCursor : uint32_t { Hidden = 0, Embedded = 1, Metadata = 2 };

struct MutterCast {
    GDBusConnection* bus = nullptr;
    std::string remote;  // the remote-desktop session
    std::string stream;  // the recorded monitor's stream
    uint32_t node = 0;   // its PipeWire node, once started
    std::string failure;

    MutterCast() = default;
    MutterCast(const MutterCast&) = delete;
    MutterCast& operator=(const MutterCast&) = delete;
    ~MutterCast();
    // Records the monitor with the cursor as asked and starts the sessions.
    bool Start(MutterCursor cursor = MutterCursor::Metadata);
    // The pointer to (x, y) of the recorded monitor, as a mouse moves it.
    bool MovePointer(double x, double y);
    // A click of the left button at (x, y) of the recorded monitor.
    bool Click(double x, double y);
};
