// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/Sockets.h"

// Every send already avoids SIGPIPE; ignoring it covers any other write.
bool StartSockets() {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Nothing to undo here: the ignored SIGPIPE stays in force for the rest of the process.
void StopSockets() {}

int OpenSocket(int type) {
    // SOCK_CLOEXEC is applied as the socket is created, so a fork and exec in another thread can't
    // slip in between. Protocol 0 selects TCP for SOCK_STREAM and UDP for SOCK_DGRAM.
    return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
}

void CloseSocket(int fd) {
    ::close(fd);
}

// The descriptor itself stays open, so CloseSocket is still due afterwards.
void ShutdownSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

void ShutdownSending(int fd) {
    ::shutdown(fd, SHUT_WR);
}

// The count may be less than length, and sending the rest is up to the caller.
long SendSome(int fd, const void* data, size_t length) {
    for (;;) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

long RecvSome(int fd, void* data, size_t length, bool dontWait) {
    for (;;) {
        // MSG_DONTWAIT affects this call alone; the socket's own blocking mode is left as it was.
        ssize_t n = ::recv(fd, data, length, dontWait ? MSG_DONTWAIT : 0);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

namespace {

long RecvQueuedWith(int fd, void* data, size_t length, int flags) {
    for (;;) {
        ssize_t n = ::recv(fd, data, length, MSG_DONTWAIT | flags);
        if (n < 0 && errno == EINTR)
            continue;
        // This test has to precede the plain return, or an empty queue would look like a failure.
        // A 0 from a closed peer passes through unchanged.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kRecvWouldBlock;
        return static_cast<long>(n);
    }
}

}  // namespace

long RecvQueued(int fd, void* data, size_t length) {
    return RecvQueuedWith(fd, data, length, 0);
}

long PeekQueued(int fd, void* data, size_t length) {
    return RecvQueuedWith(fd, data, length, MSG_PEEK);
}

bool PeerHungUp(int fd) {
    // No events are requested because poll reports POLLHUP and POLLERR regardless. Queued data
    // therefore doesn't count, and the zero timeout makes this a momentary look.
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

long SendRanges(int fd, const ByteRange* ranges, int count) {
    iovec parts[2];
    msghdr message{};
    for (int i = 0; i < count && i < 2; ++i) {
        parts[i] = iovec{const_cast<void*>(ranges[i].data), ranges[i].length};
    }
    message.msg_iov = parts;
    // Must match the loop's limit: a count of 3 sends the first two ranges only.
    message.msg_iovlen = static_cast<size_t>(count < 2 ? count : 2);
    for (;;) {
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The count runs across both ranges: with a 4-byte header and a 10-byte payload, 6 means
        // the header and 2 payload bytes were taken.
        return static_cast<long>(n);
    }
}

long SendDatagram(int fd, const void* data, size_t length, const sockaddr_in& to) {
    return static_cast<long>(::sendto(fd, data, length, MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
}

// MSG_TRUNC gives the true length: Linux cuts an oversized datagram
// silently, and the caller must be able to tell.
long RecvDatagram(int fd, void* data, size_t length, sockaddr_in& from) {
    socklen_t fromLength = sizeof(from);
    ssize_t n =
        ::recvfrom(fd, data, length, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A 1500-byte datagram in a 1200-byte buffer gives n = 1500 and so -1. The comparison is
    // signed so that a failed call's -1 isn't turned into a huge length.
    return n > static_cast<ssize_t>(length) ? -1 : static_cast<long>(n);
}

bool Bind(int fd, const sockaddr_in& address) {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool Connect(int fd, const sockaddr_in& address) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

int Accept(int listenFd, sockaddr_in& peer) {
    socklen_t length = sizeof(peer);
    // On Linux an accepted socket doesn't inherit the listener's close-on-exec flag, so it is
    // requested again.
    return ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
}

// Reads errno, so call it straight after the failed Accept, before another call can change it.
bool AcceptFailureRepeats() {
    return errno == EMFILE || errno == ENFILE;
}

sockaddr_in LocalAddress(int fd) {
    // Zeroed first, so a failed getsockname yields address 0 and port 0.
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

bool SetBlocking(int fd, bool blocking) {
    // The current flags are read first so that only O_NONBLOCK changes.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// An interrupted connect goes on in the background like one in progress.
ConnectProgress StartConnect(int fd, const sockaddr_in& address) {
    if (!SetBlocking(fd, false))
        return ConnectProgress::Failed;
    if (Connect(fd, address))
        return ConnectProgress::Done;
    return errno == EINPROGRESS || errno == EINTR ? ConnectProgress::Pending
                                                  : ConnectProgress::Failed;
}

// A refused or unreachable connect also reports writable; only SO_ERROR tells.
ConnectProgress WaitConnected(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, timeoutMs);
    // An interrupted wait says nothing about the connect, so it counts as still pending and the
    // caller may wait again.
    if (n < 0)
        return errno == EINTR ? ConnectProgress::Pending : ConnectProgress::Failed;
    if (n == 0)
        return ConnectProgress::Pending;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || (p.revents & POLLOUT) == 0)
        return ConnectProgress::Failed;
    int error = 0;
    socklen_t length = sizeof(error);
    bool up = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    return up ? ConnectProgress::Done : ConnectProgress::Failed;
}

void SetIntOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof(value));
}

void SetSendTimeoutMs(int fd, int milliseconds) {
    // timeval wants seconds and microseconds: 2500 ms becomes 2 s and 500000 us. Zero means no
    // time-out.
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

void SetReceiveTimeoutMs(int fd, int milliseconds) {
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

// Ten unanswered probes end the connection, as on Windows.
void SetKeepAlive(int fd, int idleMs, int intervalMs) {
    SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // These options take whole seconds. With idleMs 5000 and intervalMs 1000, a silent peer is
    // given up after about 5 + 10 * 1 = 15 s.
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idleMs / 1000);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, intervalMs / 1000);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 10);
}

void SetUnacknowledgedTimeoutMs(int fd, unsigned milliseconds) {
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof(milliseconds));
}

void ClaimPortExclusively(int fd) {
    // Takes effect only if set before the bind.
    SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
}

namespace {

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        // Errors and hang-ups also make poll return 1, so the caller's next receive is what tells
        // them from data. A negative timeoutMs waits without limit.
        return n == 1;
    }
}

}  // namespace

bool WaitReadable(int fd, int timeoutMs) {
    return WaitFor(fd, POLLIN, timeoutMs);
}

std::string LastSocketError() {
    char buffer[128] = {};
    // Relies on the GNU strerror_r, which returns the text's address; that may be a static string
    // instead of buffer.
    return ::strerror_r(errno, buffer, sizeof(buffer));
}
