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
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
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
