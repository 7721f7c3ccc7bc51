// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/TcpConnect.h"

#include <algorithm>

#include "core/ClientState.h"
#include "net/Sockets.h"

namespace {

// Slices of the connect wait, so that closing the window is not held up by a
// server that never answers.
constexpr auto kConnectPollSlice = std::chrono::milliseconds(100);

// A dead path or a half-dead server sends neither FIN nor RST; probes after
// 10 s of silence, every 3 s, and a limit on unacknowledged data end such a
// connection after about 40 s, the same timing as the server's.
constexpr int kKeepAliveIdleSeconds = 10;
constexpr int kKeepAliveIntervalSeconds = 3;
constexpr int kKeepAliveProbes = 10;
constexpr unsigned kUserTimeoutMs =
    (kKeepAliveIdleSeconds + kKeepAliveIntervalSeconds * kKeepAliveProbes) * 1000;

bool WaitForConnect(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (clientState.running) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        ConnectProgress progress =
            WaitConnected(fd, static_cast<int>(std::min(left, kConnectPollSlice).count()));
        if (progress != ConnectProgress::Pending)
            return progress == ConnectProgress::Done;
    }
    return false;
}

}  // namespace

int CreateTcpSocket() {
    int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0)
        return -1;
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetKeepAlive(fd, kKeepAliveIdleSeconds * 1000, kKeepAliveIntervalSeconds * 1000);
    SetUnacknowledgedTimeoutMs(fd, kUserTimeoutMs);
    return fd;
}

bool ConnectWithTimeout(int fd, const std::string& address, uint16_t port,
                        std::chrono::milliseconds timeout) {
    sockaddr_in target = IPv4Address(0, port);
    if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
        return false;
    ConnectProgress progress = StartConnect(fd, target);
    bool up = progress == ConnectProgress::Done ||
              (progress == ConnectProgress::Pending && WaitForConnect(fd, timeout));
    return up && SetBlocking(fd, true);
}
