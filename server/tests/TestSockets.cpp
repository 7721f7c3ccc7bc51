#include "TestSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "protocol/FrameIO.h"

SocketPair::SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        a = fds[0];
        b = fds[1];
    }
}

SocketPair::~SocketPair() {
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

std::optional<Message> ReadMessage(int fd, std::chrono::milliseconds timeout) {
    if (!WaitReadable(fd, timeout))
        return std::nullopt;
    Message message;
    if (!ReadFrame(fd, message.type, message.payload))
        return std::nullopt;
    return message;
}

bool NothingArrives(int fd, std::chrono::milliseconds timeout) {
    return !WaitReadable(fd, timeout);
}

bool SendMessage(int fd, MessageType type, const std::vector<uint8_t>& payload) {
    return WriteFrame(fd, T(type), payload.data(), static_cast<uint32_t>(payload.size()));
}

std::vector<uint8_t> VideoPayload(bool keyframe, uint32_t sequence, size_t bodySize) {
    std::vector<uint8_t> payload(kVideoHeaderSize + std::max<size_t>(bodySize, 4),
                                 static_cast<uint8_t>(sequence));
    PackVideoHeader(VideoHeader{static_cast<uint8_t>(keyframe ? 1 : 0), 1920, 1080},
                    payload.data());
    std::memcpy(payload.data() + kVideoHeaderSize, &sequence, sizeof(sequence));
    return payload;
}

int ConnectLoopback(uint16_t port, const char* source, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}
