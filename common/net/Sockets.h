// SPDX-License-Identifier: GPL-3.0-or-later
// The socket calls both programs make, one small layer over BSD sockets
// (SocketsPosix.cpp) and Winsock 2.2 (SocketsWin32.cpp). A socket is an int
// on both: Winsock handles are kernel handles, which Windows keeps within 32
// bits so that 32- and 64-bit processes can share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

// Starts the socket library (Winsock 2.2; on Linux it ignores SIGPIPE and
// always succeeds).
bool StartSockets();
void StopSockets();

// An IPv4 socket of type SOCK_STREAM or SOCK_DGRAM, not inherited by child
// processes; -1 on failure.
int OpenSocket(int type);
void CloseSocket(int fd);
// Ends both directions, which also releases a receive blocked on fd.
void ShutdownSocket(int fd);
void ShutdownSending(int fd);

// One send or receive: the byte count, 0 when the peer closed (receive), or
// -1. Interrupted calls are retried; a send to a dead peer never raises a
// signal. With dontWait a receive that would block returns -1 at once.
long SendSome(int fd, const void* data, size_t length);
long RecvSome(int fd, void* data, size_t length, bool dontWait = false);
// Receives what is queued without waiting: the byte count, 0 when the peer
// closed, kRecvWouldBlock when nothing is queued, or -1 on a failure.
constexpr long kRecvWouldBlock = -2;
long RecvQueued(int fd, void* data, size_t length);
// RecvQueued that leaves the bytes queued, for a look at how a peer opens.
long PeekQueued(int fd, void* data, size_t length);
// True when the peer hung up or the socket failed: nothing more will arrive.
bool PeerHungUp(int fd);
// One gathering send of up to two byte ranges (a header and its payload), so
// that a small message leaves as one segment.
struct ByteRange {
    const void* data;
    size_t length;
};
long SendRanges(int fd, const ByteRange* ranges, int count);
long SendDatagram(int fd, const void* data, size_t length, const sockaddr_in& to);
// A datagram too long for the buffer is reported as -1 (its rest is lost).
long RecvDatagram(int fd, void* data, size_t length, sockaddr_in& from);

bool Bind(int fd, const sockaddr_in& address);
bool Connect(int fd, const sockaddr_in& address);
// An accepted connection and its peer, or -1.
int Accept(int listenFd, sockaddr_in& peer);
// True when the last failed accept would fail again at once (out of
// descriptors), so the caller should pause before the next one.
bool AcceptFailureRepeats();
sockaddr_in LocalAddress(int fd);
inline sockaddr_in IPv4Address(uint32_t hostOrderAddress, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    return address;
}

// A connect that does not block: fd is made non-blocking and the attempt
// started; Pending attempts are finished by WaitConnected, and on Done the
// caller makes fd blocking again with SetBlocking.
enum class ConnectProgress { Done, Pending, Failed };
ConnectProgress StartConnect(int fd, const sockaddr_in& address);
// Waits up to timeoutMs for a started connect; Pending when it is still
// going on.
ConnectProgress WaitConnected(int fd, int timeoutMs);
bool SetBlocking(int fd, bool blocking);

void SetIntOption(int fd, int level, int name, int value);
void SetSendTimeoutMs(int fd, int milliseconds);
void SetReceiveTimeoutMs(int fd, int milliseconds);
// Keep-alive probes after idleMs of silence, every intervalMs.
void SetKeepAlive(int fd, int idleMs, int intervalMs);
// A limit on how long sent data may stay unacknowledged before the
// connection ends (TCP_USER_TIMEOUT on Linux; Windows has only the
// keep-alive probes, so nothing is set there).
void SetUnacknowledgedTimeoutMs(int fd, unsigned milliseconds);
// A listening port no second live socket may take (SO_EXCLUSIVEADDRUSE on
// Windows; on Linux that is the default, and SO_REUSEADDR only lets a
// restarted server bind past connections in TIME_WAIT).
void ClaimPortExclusively(int fd);
// Waits up to timeoutMs for fd to be readable (or hung up).
bool WaitReadable(int fd, int timeoutMs);
// Why the thread's last socket call failed, in ASCII: the system's text on
// Linux ("Network is unreachable"), the number on Windows ("Winsock error
// 10051"), whose own texts are in the user's language.
std::string LastSocketError();
