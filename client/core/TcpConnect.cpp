#include "core/TcpConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/ClientState.h"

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

void SetIntOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof(value));
}

bool SetNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// A refused or unreachable connect also reports writable; only SO_ERROR tells.
bool ConnectSucceeded(int fd) {
    int error = 0;
    socklen_t length = sizeof(error);
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool WaitForConnect(int fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (clientState.running) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min(left, kConnectPollSlice).count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            continue;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return false;
        return (p.revents & POLLOUT) != 0 && ConnectSucceeded(fd);
    }
    return false;
}

}  // namespace

int CreateTcpSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof(kUserTimeoutMs));
    return fd;
}

bool ConnectWithTimeout(int fd, const std::string& address, uint16_t port,
                        std::chrono::milliseconds timeout) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
        return false;
    if (!SetNonBlocking(fd, true))
        return false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    // An interrupted connect goes on in the background like one in progress.
    bool up = rc == 0 || ((errno == EINPROGRESS || errno == EINTR) && WaitForConnect(fd, timeout));
    return up && SetNonBlocking(fd, false);
}
