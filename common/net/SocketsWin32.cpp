// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Sockets.h"

#include <mstcpip.h>

#include <mutex>
#include <unordered_set>

// Winsock takes a SOCKET; ours are ints (see Sockets.h).
namespace {

SOCKET S(int fd) {
    return static_cast<SOCKET>(fd);
}

int ClampLength(size_t length) {
    return length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
}

// Sockets that ShutdownSocket has ended, until they are closed.
std::mutex shutDownMutex;
std::unordered_set<int> shutDownSockets;

void MarkShutDown(int fd, bool shutDown) {
    std::lock_guard<std::mutex> lock(shutDownMutex);
    if (shutDown)
        shutDownSockets.insert(fd);
    else
        shutDownSockets.erase(fd);
}

bool IsShutDown(int fd) {
    std::lock_guard<std::mutex> lock(shutDownMutex);
    return shutDownSockets.count(fd) != 0;
}

}  // namespace

bool StartSockets() {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() {
    ::WSACleanup();
}

// Winsock handles are not inherited unless a child is started with
// inheritance, and the programs start none; WSA_FLAG_NO_HANDLE_INHERIT says
// so explicitly.
int OpenSocket(int type) {
    int protocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

void CloseSocket(int fd) {
    MarkShutDown(fd, false);  // the handle value may be given out again
    ::closesocket(S(fd));
}

// On Windows shutdown lets queued data go first, so a send blocked on a
// peer that stopped reading would stay blocked. Sends therefore wait in
// slices and give up once their socket is marked shut down here; a receive
// already pending is released by cancelling the socket's I/O.
void ShutdownSocket(int fd) {
    MarkShutDown(fd, true);
    ::shutdown(S(fd), SD_BOTH);
    ::CancelIoEx(reinterpret_cast<HANDLE>(S(fd)), nullptr);
}

void ShutdownSending(int fd) {
    ::shutdown(S(fd), SD_SEND);
}

long SendSome(int fd, const void* data, size_t length) {
    ByteRange range{data, length};
    return SendRanges(fd, &range, 1);
}

// Winsock has no per-call non-blocking flag; a peek at the queued byte count
// tells whether a receive would block.
long RecvSome(int fd, void* data, size_t length, bool dontWait) {
    if (dontWait) {
        u_long queued = 0;
        if (::ioctlsocket(S(fd), FIONREAD, &queued) != 0 || (queued == 0 && !WaitReadable(fd, 0)))
            return -1;
    }
    return ::recv(S(fd), static_cast<char*>(data), ClampLength(length), 0);
}

namespace {

long RecvQueuedWith(int fd, void* data, size_t length, int flags) {
    u_long queued = 0;
    if (::ioctlsocket(S(fd), FIONREAD, &queued) != 0)
        return -1;
    // Nothing queued and not readable: a close or a reset would make it
    // readable, so this is a plain wait.
    if (queued == 0 && !WaitReadable(fd, 0))
        return kRecvWouldBlock;
    return ::recv(S(fd), static_cast<char*>(data), ClampLength(length), flags);
}

}  // namespace

long RecvQueued(int fd, void* data, size_t length) {
    return RecvQueuedWith(fd, data, length, 0);
}

long PeekQueued(int fd, void* data, size_t length) {
    return RecvQueuedWith(fd, data, length, MSG_PEEK);
}

bool PeerHungUp(int fd) {
    WSAPOLLFD p{S(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// The socket's SO_SNDTIMEO in ms, 0 for none. Overlapped sends ignore it,
// so SendRanges keeps it itself.
static DWORD SendTimeoutMs(int fd) {
    DWORD timeout = 0;
    int length = sizeof(timeout);
    if (::getsockopt(S(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&timeout), &length) !=
        0)
        return 0;
    return timeout;
}

// An overlapped send, waited for in slices of 100 ms: it ends when it
// completes, fails, runs past the socket's send time-out, or the socket is
// shut down.
long SendRanges(int fd, const ByteRange* ranges, int count) {
    if (IsShutDown(fd))
        return -1;
    WSABUF parts[2];
    count = count < 2 ? count : 2;
    for (int i = 0; i < count; ++i) {
        parts[i].buf = static_cast<char*>(const_cast<void*>(ranges[i].data));
        parts[i].len = static_cast<ULONG>(ClampLength(ranges[i].length));
    }
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = ::WSACreateEvent();
    if (overlapped.hEvent == WSA_INVALID_EVENT)
        return -1;
    DWORD sent = 0;
    DWORD flags = 0;
    bool done =
        ::WSASend(S(fd), parts, static_cast<DWORD>(count), &sent, 0, &overlapped, nullptr) == 0;
    if (!done && ::WSAGetLastError() == WSA_IO_PENDING) {
        DWORD timeout = SendTimeoutMs(fd);
        ULONGLONG start = ::GetTickCount64();
        while (::WSAWaitForMultipleEvents(1, &overlapped.hEvent, FALSE, 100, FALSE) ==
               WSA_WAIT_TIMEOUT) {
            if (IsShutDown(fd) || (timeout != 0 && ::GetTickCount64() - start >= timeout))
                ::CancelIoEx(reinterpret_cast<HANDLE>(S(fd)), &overlapped);
        }
        done = ::WSAGetOverlappedResult(S(fd), &overlapped, &sent, TRUE, &flags) != 0;
    }
    ::WSACloseEvent(overlapped.hEvent);
    return done ? static_cast<long>(sent) : -1;
}

long SendDatagram(int fd, const void* data, size_t length, const sockaddr_in& to) {
    return ::sendto(S(fd), static_cast<const char*>(data), ClampLength(length), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// An oversized datagram fails with WSAEMSGSIZE, which is -1 here as well.
long RecvDatagram(int fd, void* data, size_t length, sockaddr_in& from) {
    int fromLength = sizeof(from);
    return ::recvfrom(S(fd), static_cast<char*>(data), ClampLength(length), 0,
                      reinterpret_cast<sockaddr*>(&from), &fromLength);
}

bool Bind(int fd, const sockaddr_in& address) {
    return ::bind(S(fd), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool Connect(int fd, const sockaddr_in& address) {
    return ::connect(S(fd), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

int Accept(int listenFd, sockaddr_in& peer) {
    int length = sizeof(peer);
    SOCKET s = ::accept(S(listenFd), reinterpret_cast<sockaddr*>(&peer), &length);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

bool AcceptFailureRepeats() {
    int error = ::WSAGetLastError();
    return error == WSAEMFILE || error == WSAENOBUFS;
}

sockaddr_in LocalAddress(int fd) {
    sockaddr_in address{};
    int length = sizeof(address);
    ::getsockname(S(fd), reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

bool SetBlocking(int fd, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(S(fd), FIONBIO, &nonBlocking) == 0;
}

ConnectProgress StartConnect(int fd, const sockaddr_in& address) {
    if (!SetBlocking(fd, false))
        return ConnectProgress::Failed;
    if (Connect(fd, address))
        return ConnectProgress::Done;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectProgress::Pending
                                                 : ConnectProgress::Failed;
}

// Winsock reports a failed connect in the exception set, a finished one in
// the write set.
ConnectProgress WaitConnected(int fd, int timeoutMs) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(S(fd), &writable);
    FD_SET(S(fd), &failed);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = ::select(0, nullptr, &writable, &failed, &timeout);
    if (n == 0)
        return ConnectProgress::Pending;
    if (n < 0 || FD_ISSET(S(fd), &failed) || !FD_ISSET(S(fd), &writable))
        return ConnectProgress::Failed;
    return ConnectProgress::Done;
}

void SetIntOption(int fd, int level, int name, int value) {
    ::setsockopt(S(fd), level, name, reinterpret_cast<const char*>(&value), sizeof(value));
}

void SetSendTimeoutMs(int fd, int milliseconds) {
    SetIntOption(fd, SOL_SOCKET, SO_SNDTIMEO, milliseconds);
}

void SetReceiveTimeoutMs(int fd, int milliseconds) {
    SetIntOption(fd, SOL_SOCKET, SO_RCVTIMEO, milliseconds);
}

void SetKeepAlive(int fd, int idleMs, int intervalMs) {
    SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    tcp_keepalive values{1, static_cast<u_long>(idleMs), static_cast<u_long>(intervalMs)};
    DWORD returned = 0;
    ::WSAIoctl(S(fd), SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr,
               nullptr);
}

void SetUnacknowledgedTimeoutMs(int, unsigned) {}

void ClaimPortExclusively(int fd) {
    SetIntOption(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
}

// A socket shut down by another thread does not end a pending WSAPoll, so
// the wait goes in slices of 100 ms and reports a shut-down socket as
// readable: the receive that follows fails at once.
bool WaitReadable(int fd, int timeoutMs) {
    constexpr int kSliceMs = 100;
    ULONGLONG start = ::GetTickCount64();
    for (;;) {
        if (IsShutDown(fd))
            return true;
        int slice = kSliceMs;
        if (timeoutMs >= 0) {
            ULONGLONG waited = ::GetTickCount64() - start;
            if (waited >= static_cast<ULONGLONG>(timeoutMs))
                slice = 0;
            else if (static_cast<ULONGLONG>(timeoutMs) - waited < kSliceMs)
                slice = static_cast<int>(static_cast<ULONGLONG>(timeoutMs) - waited);
        }
        WSAPOLLFD p{S(fd), POLLRDNORM, 0};
        int n = ::WSAPoll(&p, 1, slice);
        if (n != 0)
            return n == 1;
        if (timeoutMs >= 0 && ::GetTickCount64() - start >= static_cast<ULONGLONG>(timeoutMs))
            return false;
    }
}

std::string LastSocketError() {
    return "Winsock error " + std::to_string(::WSAGetLastError());
}
