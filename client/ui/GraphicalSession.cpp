// SPDX-License-Identifier: GPL-3.0-or-later
#include "GraphicalSession.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Probes for a display by connecting to it, since a variable can be set while nothing listens
// behind it. GraphicalSessionReachable accepts a non-empty QT_QPA_PLATFORM without a probe, then
// tries the Wayland socket, then the X server, and stops at the first success. Each probe closes
// its own connection, so none is left open for the toolkit.
bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// A compositor's socket: WAYLAND_DISPLAY itself when it is a path, else
// under XDG_RUNTIME_DIR, as the Wayland client library finds it.
bool WaylandReachable() {
    if (!Set("WAYLAND_DISPLAY"))
        return false;
    std::string path = std::getenv("WAYLAND_DISPLAY");
    // With WAYLAND_DISPLAY=wayland-0 and XDG_RUNTIME_DIR=/run/user/1000 the path becomes
    // /run/user/1000/wayland-0.
    if (path[0] != '/') {
        if (!Set("XDG_RUNTIME_DIR"))
            return false;
        path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + path;
    }
    sockaddr_un address{};
    // A path that fills sun_path would leave no room for the terminator, which comes from the
    // zeroed address: memcpy copies the characters alone.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return reached;
}

// The X server as the toolkit would reach it, authorisation included.
bool XReachable() {
    if (!Set("DISPLAY"))
        return false;
    // xcb_connect returns a connection object even on failure, so the error check decides, and the
    // disconnect has to run either way.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

}  // namespace

const char kNoGraphicalSessionText[] =
    "그래픽 세션(데스크톱)을 찾지 못해 창을 열 수 없습니다: DISPLAY 와 WAYLAND_DISPLAY 가\n"
    "없거나 연결되지 않습니다. 데스크톱에 로그인해서 실행하거나, 데스크톱 세션 안의\n"
    "터미널에서 실행해 주세요. 화면 없이 시험하려면: QT_QPA_PLATFORM=offscreen\n"
    "No graphical session was found, so the window cannot open: DISPLAY and\n"
    "WAYLAND_DISPLAY are unset or cannot be reached. Log in to a desktop and start\n"
    "it there, or run it from a terminal inside the desktop session. For a test\n"
    "run without a screen: QT_QPA_PLATFORM=offscreen\n";

bool GraphicalSessionReachable() {
    return Set("QT_QPA_PLATFORM") || WaylandReachable() || XReachable();
}
