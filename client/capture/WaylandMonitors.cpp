// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/WaylandMonitors.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "core/ClientLog.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

// Applies to each round trip separately, and a listing makes up to two of them.
constexpr int kAnswerWaitMs = 3000;
constexpr uint32_t kOutputVersion = 4;     // the name event
constexpr uint32_t kXdgOutputVersion = 3;  // name since 2; done folded into wl_output's at 3

// The listeners write into this struct through a raw pointer given to libwayland, so it must keep
// its address while the proxies live. That is why the registry holds it by unique_ptr: growth of
// the vector moves the pointers, not the outputs.
struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    std::string name;
    int x = 0, y = 0;  // wl_output's place (compositor space)
    int modeWidth = 0, modeHeight = 0;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int scale = 1;
    bool hasLogicalPlace = false, hasLogicalSize = false;
    int logicalX = 0, logicalY = 0, logicalWidth = 0, logicalHeight = 0;
    ~Output() {
        if (xdgOutput != nullptr)
            zxdg_output_v1_destroy(xdgOutput);
        if (output != nullptr)
            wl_output_destroy(output);
    }
};

// Owns the proxies of one listing. They belong to the display connection, so this must be
// destroyed before the display is disconnected.
struct Registry {
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* manager = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;
    ~Registry() {
        outputs.clear();
        if (manager != nullptr)
            zxdg_output_manager_v1_destroy(manager);
        if (registry != nullptr)
            wl_registry_destroy(registry);
    }
};

void OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                const char*, const char*, int32_t transform) {
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
    o->transform = transform;
}
// An output may announce several modes; those without the current flag are skipped so they can't
// overwrite the size in use.
void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto* o = static_cast<Output*>(data);
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0)
        return;
    o->modeWidth = width;
    o->modeHeight = height;
}
// Nothing waits for this event, because the round trips in ListWaylandMonitors mark when the state
// is complete. The empty handlers still have to be there: libwayland aborts on an event whose
// listener entry is null.
void OnDone(void*, wl_output*) {}
// Kept at 1 or more because ToMonitor divides by it.
void OnScale(void* data, wl_output*, int32_t factor) {
    static_cast<Output*>(data)->scale = std::max(1, factor);
}
void OnName(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->name = name;
}
void OnDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone,
                                            OnScale,    OnName, OnDescription};

// A place of 0, 0 is valid, so a flag rather than the value tells whether the event came.
void OnLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* o = static_cast<Output*>(data);
    o->hasLogicalPlace = true;
    o->logicalX = x;
    o->logicalY = y;
}
void OnLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* o = static_cast<Output*>(data);
    o->hasLogicalSize = true;
    o->logicalWidth = width;
    o->logicalHeight = height;
}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void* data, zxdg_output_v1*, const char* name) {
    // wl_output's own name, where it came, is the same one.
    auto* o = static_cast<Output*>(data);
    if (o->name.empty())
        o->name = name;
}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {OnLogicalPosition, OnLogicalSize, OnXdgDone,
                                                    OnXdgName, OnXdgDescription};

// Runs during the first round trip, once per announced global. Binding a higher version than the
// compositor offers is a protocol error, hence the min with what this code handles.
void OnGlobal(void* data, wl_registry* registry, uint32_t id, const char* interface,
              uint32_t version) {
    auto* r = static_cast<Registry*>(data);
    const std::string name = interface;
    if (name == wl_output_interface.name) {
        auto output = std::make_unique<Output>();
        output->output = static_cast<wl_output*>(wl_registry_bind(
            registry, id, &wl_output_interface, std::min(version, kOutputVersion)));
        // Attached right after the bind, before further events are dispatched, so the output's
        // first events find the listener.
        wl_output_add_listener(output->output, &kOutputListener, output.get());
        r->outputs.push_back(std::move(output));
    } else if (name == zxdg_output_manager_v1_interface.name && r->manager == nullptr) {
        r->manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, id, &zxdg_output_manager_v1_interface, std::min(version, kXdgOutputVersion)));
    }
}
// Ignored, as the registry lives just for one listing.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnSyncDone(void* data, wl_callback*, uint32_t) {
    *static_cast<bool*>(data) = true;
}
const wl_callback_listener kSyncListener = {OnSyncDone};

// wl_display_roundtrip with a deadline: a compositor that stops answering
// must not hold the window thread.
bool RoundTrip(wl_display* display, int timeoutMs) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &kSyncListener, &done);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool failed = false;
    while (!done && !failed) {
        // prepare_read refuses while events are still queued, so they are dispatched until the
        // queue is empty. This may already run OnSyncDone, so done is looked at again before poll;
        // otherwise the wait would be for an answer that had already arrived. After prepare_read
        // succeeds, each path must either read or cancel.
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        if (done) {
            // The answer was among the events already queued.
            wl_display_cancel_read(display);
            break;
        }
        // The sync request has to leave the buffer before an answer can come. EAGAIN means the
        // socket is full for now, which does not count as failure.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            failed = true;
            break;
        }
        // Worked out anew on each pass, so a stream of other events can't stretch the wait beyond
        // the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        // The check of left comes first because a negative timeout would make poll wait forever.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            wl_display_cancel_read(display);
            failed = true;
            break;
        }
        // Reading ends the prepared read even when it fails, so no cancel follows here.
        // Dispatching then runs the listeners, OnSyncDone among them.
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            failed = true;
    }
    // Also needed after a timeout: a late answer would otherwise write to done after this function
    // has returned.
    wl_callback_destroy(callback);
    return done;
}

bool Sideways(int transform) {
    // 90 and 270 degrees, flipped or not: the odd transforms.
    return (transform & 1) != 0;
}

// With a 3840x2160 mode turned by 90 degrees, scale 2, place 1920, 0 and no xdg-output, the pixel
// size is 2160x3840 and the rect is {1920, 0, 3000, 1920}. Right and bottom are exclusive.
ScreenMonitor ToMonitor(const Output& o, int index) {
    ScreenMonitor monitor;
    monitor.index = index;
    monitor.name = o.name;
    monitor.pixelWidth = Sideways(o.transform) ? o.modeHeight : o.modeWidth;
    monitor.pixelHeight = Sideways(o.transform) ? o.modeWidth : o.modeHeight;
    // The logical layout is the one the desktop's pointer and windows use;
    // without xdg-output it is the mode divided by the scale.
    const int left = o.hasLogicalPlace ? o.logicalX : o.x;
    const int top = o.hasLogicalPlace ? o.logicalY : o.y;
    // Uses the pixel size after the turn, so width and height are already swapped where needed.
    // Size and place fall back independently of each other.
    const int width = o.hasLogicalSize ? o.logicalWidth : monitor.pixelWidth / o.scale;
    const int height = o.hasLogicalSize ? o.logicalHeight : monitor.pixelHeight / o.scale;
    monitor.rect = {left, top, left + width, top + height};
    return monitor;
}

}  // namespace

// Opens a connection of its own for each call and blocks while the compositor answers. Failure is
// logged and gives an empty list.
std::vector<ScreenMonitor> ListWaylandMonitors() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        LogPrintf("Capture: cannot list the Wayland monitors: no Wayland display");
        return {};
    }
    std::vector<ScreenMonitor> monitors;
    {
        // The inner scope destroys the registry and its outputs before wl_display_disconnect
        // below.
        Registry r;
        r.registry = wl_display_get_registry(display);
        wl_registry_add_listener(r.registry, &kRegistryListener, &r);
        // The first answer binds the globals; the second brings the outputs'
        // own events, xdg-output's included.
        bool answered = RoundTrip(display, kAnswerWaitMs);
        // Done after the first round trip rather than in OnGlobal, because the manager may be
        // announced after some of the outputs. Without a manager the wl_output values alone are
        // used.
        if (answered && r.manager != nullptr) {
            for (auto& output : r.outputs) {
                output->xdgOutput =
                    zxdg_output_manager_v1_get_xdg_output(r.manager, output->output);
                zxdg_output_v1_add_listener(output->xdgOutput, &kXdgOutputListener, output.get());
            }
        }
        answered = answered && RoundTrip(display, kAnswerWaitMs);
        if (!answered) {
            LogPrintf("Capture: cannot list the Wayland monitors: the compositor did not answer");
        } else {
            for (const auto& output : r.outputs) {
                // The index counts the monitors kept so far, so a dropped output leaves no gap. An
                // output with neither a current mode nor a logical size has an empty rect and is
                // dropped.
                ScreenMonitor monitor = ToMonitor(*output, static_cast<int>(monitors.size()));
                if (monitor.rect.right > monitor.rect.left &&
                    monitor.rect.bottom > monitor.rect.top)
                    monitors.push_back(monitor);
            }
        }
    }
    wl_display_disconnect(display);
    return monitors;
}
