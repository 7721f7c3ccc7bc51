// SPDX-License-Identifier: GPL-3.0-or-later
// A full-screen Wayland client for the capture tests: shows known pictures
// through wl_shm on the output that has the focus, and changes them on
// commands read from standard input, one a line:
//   pattern SEED          the pattern of WaylandPattern.h, whole surface
//   rect X Y W H RRGGBB   one filled rectangle, only that part damaged
//   raw PATH              a picture of W x H x 4 bytes (B, G, R, unused)
//   stamp                 the monotonic time (ns) in the top row's cells
//   map PATH              a picture of W x H x 4 bytes to take parts from
//   put X Y W H ...       those rectangles of the mapped picture, in one
//                         commit; answered "ok NS", NS the monotonic time
//                         just before the commit
//   animate FPS SECONDS [THEN_MS]
//                         a full-screen change with a stamp, FPS a second;
//                         with THEN_MS each is followed that much later by
//                         a second commit that moves a small square only
// It prints "ready W H" once it is shown full screen, and "ok" after each
// command's picture has been committed.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "WaylandPattern.h"
#include "xdg-shell-client-protocol.h"

namespace {

struct App {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    int width = 0;
    int height = 0;
    int pendingWidth = 0;
    int pendingHeight = 0;
    bool configured = false;
    bool firstConfigure = false;  // a configure that leaves the size to us
    bool frameDone = true;
    // Two buffers, drawn in turn, so the compositor may hold one.
    wl_buffer* buffers[2] = {nullptr, nullptr};
    uint32_t* pixels[2] = {nullptr, nullptr};
    bool busy[2] = {false, false};
    int current = 0;
    unsigned animated = 0;             // pictures drawn by animate commands
    const uint32_t* mapped = nullptr;  // the picture of the map command
};

// Both buffers share this listener, so the one released is found by its pointer.
void OnRelease(void* data, wl_buffer* buffer) {
    auto* app = static_cast<App*>(data);
    for (int i = 0; i < 2; ++i) {
        if (app->buffers[i] == buffer)
            app->busy[i] = false;
    }
}
const wl_buffer_listener kBufferListener = {OnRelease};

// Runs once for each global the compositor announces. wl_compositor is bound at version 4, the
// first whose surfaces have damage_buffer, which Commit uses. xdg_wm_base is held to version 2 at
// most, and the bounds and capabilities events came later, so their handlers are there only to
// fill the listener.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
    auto* app = static_cast<App*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        app->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        app->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        app->wmBase = static_cast<xdg_wm_base*>(
            wl_registry_bind(registry, name, &xdg_wm_base_interface, version < 2 ? version : 2));
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// A compositor may treat a client that leaves pings unanswered as hung.
void OnPing(void*, xdg_wm_base* base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener kWmBaseListener = {OnPing};

// The size is only noted here: xdg-shell completes a configure with the surface's own event, which
// OnSurfaceConfigure handles. A zero leaves that dimension to the client.
void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* app = static_cast<App*>(data);
    app->pendingWidth = width;
    app->pendingHeight = height;
}
void OnToplevelClose(void*, xdg_toplevel*) {
    std::exit(0);
}
void OnBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void OnCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose, OnBounds,
                                                 OnCapabilities};

void OnSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* app = static_cast<App*>(data);
    // The configure has to be acknowledged before the commit that answers it.
    xdg_surface_ack_configure(surface, serial);
    if (app->pendingWidth > 0 && app->pendingHeight > 0)
        app->configured = true;
    else
        app->firstConfigure = true;
}
const xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

void OnFrameDone(void* data, wl_callback* callback, uint32_t) {
    static_cast<App*>(data)->frameDone = true;
    // A frame callback fires once, and Commit makes a new one each time, so it is destroyed here.
    wl_callback_destroy(callback);
}
const wl_callback_listener kFrameListener = {OnFrameDone};

// Makes both buffers at the current width and height, which have to be set first. At 1920x1080 a
// row is 7680 bytes and each buffer 8294400.
bool MakeBuffers(App& app) {
    const int stride = app.width * 4;
    const size_t size = static_cast<size_t>(stride) * app.height;
    for (int i = 0; i < 2; ++i) {
        const int fd = memfd_create("wayland-picture", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            return false;
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED)
            return false;
        wl_shm_pool* pool = wl_shm_create_pool(app.shm, fd, static_cast<int32_t>(size));
        // XRGB8888 is a little-endian word, so a pixel lies in memory as B, G, R, unused. That is
        // why a raw file can be read straight into it.
        app.buffers[i] = wl_shm_pool_create_buffer(pool, 0, app.width, app.height, stride,
                                                   WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(app.buffers[i], &kBufferListener, &app);
        // The buffer keeps the pool's memory alive, and the mapping outlasts the descriptor, so
        // neither is needed any longer.
        wl_shm_pool_destroy(pool);
        close(fd);
        app.pixels[i] = static_cast<uint32_t*>(memory);
    }
    return true;
}

// The buffer to draw next, holding the picture shown now.
uint32_t* NextBuffer(App& app) {
    const int next = 1 - app.current;
    // Dispatching blocks until events arrive, and one of them is the release that clears busy.
    while (app.busy[next])
        wl_display_dispatch(app.display);
    // DrawRect and DrawStamp change only some pixels; without the copy the rest would come from
    // the picture before last.
    std::memcpy(app.pixels[next], app.pixels[app.current], size_t(app.width) * app.height * 4);
    return app.pixels[next];
}

struct Rectangle {
    int x, y, w, h;
};

// The monotonic clock is the same for all processes of one system, so a reader can subtract a
// stamp from its own reading.
uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Shows the buffer drawn last with only parts damaged; the time just
// before the commit.
uint64_t CommitParts(App& app, const std::vector<Rectangle>& parts) {
    const int next = 1 - app.current;
    app.current = next;
    app.busy[next] = true;
    wl_surface_attach(app.surface, app.buffers[next], 0, 0);
    for (const Rectangle& r : parts)
        wl_surface_damage_buffer(app.surface, r.x, r.y, r.w, r.h);
    app.frameDone = false;
    wl_callback_add_listener(wl_surface_frame(app.surface), &kFrameListener, &app);
    const uint64_t at = NowNs();
    wl_surface_commit(app.surface);
    wl_display_flush(app.display);
    return at;
}

void Commit(App& app, int x, int y, int w, int h) {
    CommitParts(app, {Rectangle{x, y, w, h}});
}

void DrawPattern(App& app, int seed) {
    uint32_t* p = NextBuffer(app);
    for (int y = 0; y < app.height; ++y)
        for (int x = 0; x < app.width; ++x)
            p[size_t(y) * app.width + x] = PatternColour(x, y, seed);
    Commit(app, 0, 0, app.width, app.height);
}

// The loops stop at the right and bottom edges: 100 columns from x 1900 on a 1920 wide surface
// fill only 20.
void DrawRect(App& app, int x, int y, int w, int h, uint32_t colour) {
    uint32_t* p = NextBuffer(app);
    for (int row = y; row < y + h && row < app.height; ++row)
        for (int col = x; col < x + w && col < app.width; ++col)
            p[size_t(row) * app.width + col] = colour;
    Commit(app, x, y, w, h);
}

// Needs a surface at least 64 * 4 = 256 pixels wide and 4 high. The value 5 turns cells 61 and 63
// white and leaves the others black.
void PutStamp(App& app, uint32_t* p, uint64_t value) {
    for (int bit = 0; bit < kStampBits; ++bit) {
        const bool one = (value >> (kStampBits - 1 - bit)) & 1u;
        for (int y = 0; y < kStampCell; ++y)
            for (int x = 0; x < kStampCell; ++x)
                p[size_t(y) * app.width + bit * kStampCell + x] = one ? 0xFFFFFF : 0;
    }
}

void DrawStamp(App& app) {
    uint32_t* p = NextBuffer(app);
    PutStamp(app, p, NowNs());
    Commit(app, 0, 0, kStampBits * kStampCell, kStampCell);
}

bool MapPicture(App& app, const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t size = size_t(app.width) * app.height * 4;
    void* memory = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED)
        return false;
    if (app.mapped != nullptr)
        munmap(const_cast<uint32_t*>(app.mapped), size);
    app.mapped = static_cast<const uint32_t*>(memory);
    return true;
}

// The rectangles of the mapped picture, damaged alone, in one commit; the
// time just before it.
bool PutRectangles(App& app, std::istringstream& in, uint64_t& committedAt) {
    std::vector<Rectangle> parts;
    for (Rectangle r{}; in >> r.x >> r.y >> r.w >> r.h;) {
        if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > app.width ||
            r.y + r.h > app.height)
            return false;
        parts.push_back(r);
    }
    if (app.mapped == nullptr || parts.empty())
        return false;
    uint32_t* p = NextBuffer(app);
    for (const Rectangle& r : parts)
        for (int row = r.y; row < r.y + r.h; ++row)
            std::memcpy(p + size_t(row) * app.width + r.x,
                        app.mapped + size_t(row) * app.width + r.x, size_t(r.w) * 4);
    committedAt = CommitParts(app, parts);
    return true;
}

// Dispatches the display's events until the monotonic time next.
void WaitUntil(App& app, uint64_t next) {
    for (uint64_t now = NowNs(); now < next; now = NowNs()) {
        // Rounded up, so the wait never ends early into a spin.
        const int leftMs = static_cast<int>((next - now + 999999u) / 1000000u);
        pollfd fd{wl_display_get_fd(app.display), POLLIN, 0};
        wl_display_flush(app.display);
        if (poll(&fd, 1, leftMs) > 0)
            wl_display_dispatch(app.display);
    }
}

// The picture just committed again, with a square moved on it: a change in
// two steps, as a program that redraws one part and then moves another.
void MoveSquare(App& app, uint64_t n) {
    constexpr int kSide = 64;
    uint32_t* p = NextBuffer(app);
    const int x = static_cast<int>(n * kSide % uint64_t(app.width - kSide));
    const int y = app.height / 2;
    for (int row = y; row < y + kSide; ++row)
        for (int col = x; col < x + kSide; ++col)
            p[size_t(row) * app.width + col] = 0xFFFFFF;
    Commit(app, x, y, kSide, kSide);
}

// Every picture changes all of the screen (a moving colour field) and
// carries the time it was drawn.
void Animate(App& app, int fps, int seconds, int thenMs) {
    const uint64_t period = 1000000000u / uint64_t(fps);
    const uint64_t end = NowNs() + uint64_t(seconds) * 1000000000u;
    for (uint64_t next = NowNs(), n = 0; next < end; next += period, ++n) {
        WaitUntil(app, next);
        uint32_t* p = NextBuffer(app);
        const uint32_t shade = static_cast<uint32_t>(n * 37) & 0xFF;
        for (int y = 0; y < app.height; ++y)
            for (int x = 0; x < app.width; ++x)
                p[size_t(y) * app.width + x] =
                    (shade << 16) | ((uint32_t(y) & 0xFF) << 8) | (x & 0xFF);
        PutStamp(app, p, NowNs());
        Commit(app, 0, 0, app.width, app.height);
        ++app.animated;
        if (thenMs > 0) {
            WaitUntil(app, NowNs() + uint64_t(thenMs) * 1000000u);
            MoveSquare(app, n);
        }
    }
}

bool RunCommand(App& app, const std::string& line, std::string& answer) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    answer = "ok";
    if (verb == "map") {
        std::string path;
        in >> path;
        if (!MapPicture(app, path))
            return false;
    } else if (verb == "put") {
        uint64_t committedAt = 0;
        if (!PutRectangles(app, in, committedAt))
            return false;
        answer += " " + std::to_string(committedAt);
    } else if (verb == "pattern") {
        int seed = 0;
        in >> seed;
        DrawPattern(app, seed);
    } else if (verb == "rect") {
        int x = 0, y = 0, w = 0, h = 0;
        std::string colour;
        in >> x >> y >> w >> h >> colour;
        DrawRect(app, x, y, w, h, static_cast<uint32_t>(std::strtoul(colour.c_str(), nullptr, 16)));
    } else if (verb == "raw") {
        std::string path;
        in >> path;
        FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return false;
        uint32_t* p = NextBuffer(app);
        const size_t size = size_t(app.width) * app.height * 4;
        const bool whole = std::fread(p, 1, size, file) == size;
        std::fclose(file);
        if (!whole)
            return false;
        Commit(app, 0, 0, app.width, app.height);
    } else if (verb == "stamp") {
        DrawStamp(app);
    } else if (verb == "animate") {
        int fps = 30, seconds = 1, thenMs = 0;
        in >> fps >> seconds >> thenMs;
        Animate(app, fps, seconds, thenMs);
        std::fprintf(stderr, "WaylandPicture: %u pictures animated\n", app.animated);
    } else {
        return false;
    }
    wl_display_roundtrip(app.display);
    return true;
}

}  // namespace

int main() {
    App app;
    app.display = wl_display_connect(nullptr);
    if (app.display == nullptr) {
        std::fprintf(stderr, "WaylandPicture: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(app.display);
    wl_registry_add_listener(registry, &kRegistryListener, &app);
    wl_display_roundtrip(app.display);
    if (app.compositor == nullptr || app.shm == nullptr || app.wmBase == nullptr) {
        std::fprintf(stderr, "WaylandPicture: compositor lacks wl_shm or xdg-shell\n");
        return 1;
    }
    xdg_wm_base_add_listener(app.wmBase, &kWmBaseListener, &app);
    app.surface = wl_compositor_create_surface(app.compositor);
    app.xdgSurface = xdg_wm_base_get_xdg_surface(app.wmBase, app.surface);
    xdg_surface_add_listener(app.xdgSurface, &kSurfaceListener, &app);
    app.toplevel = xdg_surface_get_toplevel(app.xdgSurface);
    xdg_toplevel_add_listener(app.toplevel, &kToplevelListener, &app);
    xdg_toplevel_set_title(app.toplevel, "WaylandPicture");
    xdg_toplevel_set_fullscreen(app.toplevel, nullptr);
    wl_surface_commit(app.surface);
    // sway maps a window, and only then makes it full screen, once it has
    // a first picture of any size.
    while (!app.firstConfigure && !app.configured && wl_display_dispatch(app.display) >= 0) {
    }
    if (!app.configured) {
        app.width = app.height = 64;
        if (!MakeBuffers(app))
            return 1;
        Commit(app, 0, 0, app.width, app.height);
    }
    while (!app.configured && wl_display_dispatch(app.display) >= 0) {
    }
    for (int i = 0; i < 2 && app.buffers[i] != nullptr; ++i) {
        wl_buffer_destroy(app.buffers[i]);
        munmap(app.pixels[i], size_t(app.width) * app.height * 4);
        app.busy[i] = false;
    }
    app.current = 0;
    app.width = app.pendingWidth;
    app.height = app.pendingHeight;
    if (!MakeBuffers(app))
        return 1;
    std::memset(app.pixels[0], 0, size_t(app.width) * app.height * 4);
    DrawPattern(app, 0);
    wl_display_roundtrip(app.display);
    std::printf("ready %d %d\n", app.width, app.height);
    std::fflush(stdout);

    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::string answer;
        const bool done = RunCommand(app, buffer, answer);
        std::printf("%s\n", done ? answer.c_str() : "unknown command");
        std::fflush(stdout);
    }
    return 0;
}
