#include "TestSockets.h"

#include <cstring>
#include <thread>

#include "protocol/FrameIO.h"
#include "net/Sockets.h"

SocketPair::~SocketPair() {
    if (a >= 0)
        CloseSocket(a);
    if (b >= 0)
        CloseSocket(b);
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    return WaitReadable(fd, static_cast<int>(timeout.count()));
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
    int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, receiveBuffer);
    sockaddr_in from = IPv4Address(0, 0);
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (!Bind(fd, from) || !Connect(fd, IPv4Address(INADDR_LOOPBACK, port))) {
        CloseSocket(fd);
        return -1;
    }
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    return fd;
}

uint16_t LocalPort(int fd) {
    return ntohs(LocalAddress(fd).sin_port);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
