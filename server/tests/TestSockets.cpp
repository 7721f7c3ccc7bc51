// SPDX-License-Identifier: GPL-3.0-or-later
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

std::optional<Message> ReadMessage(Link link, std::chrono::milliseconds timeout) {
    if (!LinkWaitReadable(link, static_cast<int>(timeout.count())))
        return std::nullopt;
    // The test's ends of its connections book a budget of their own: the
    // server's readers in this process use the process budget, which a test
    // may fill on purpose.
    static PayloadBudget testSide;
    FrameReadOptions options;
    options.budget = &testSide;
    Message message;
    if (ReadFrameWith(link, options, message.type, message.payload) != FrameReadEnd::Message)
        return std::nullopt;
    return message;
}

// A closed connection counts as an arrival, so this is false for one.
bool NothingArrives(int fd, std::chrono::milliseconds timeout) {
    return !WaitReadable(fd, timeout);
}

bool SendMessage(Link link, MessageType type, const std::vector<uint8_t>& payload) {
    return WriteFrame(link, T(type), payload.data(), static_cast<uint32_t>(payload.size()));
}

std::vector<uint8_t> VideoPayload(bool keyframe, uint32_t sequence, size_t bodySize) {
    // The body has at least 4 bytes to hold the sequence number. Sequence 258 (0x102) fills the
    // rest with 0x02.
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
    // Port 0 lets the system choose; only the source address is fixed, before connecting.
    sockaddr_in from = IPv4Address(0, 0);
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (!Bind(fd, from) || !Connect(fd, IPv4Address(INADDR_LOOPBACK, port))) {
        CloseSocket(fd);
        return -1;
    }
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    return fd;
}

bool ClosedByPeer(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t scratch[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(fd, left))
            return false;
        long n = RecvQueued(fd, scratch, sizeof(scratch));
        if (n != kRecvWouldBlock && n <= 0)
            return true;
    }
}

uint64_t BudgetUsed(PayloadBudget& budget) {
    std::lock_guard<std::mutex> lock(budget.mutex);
    return budget.used;
}

uint16_t LocalPort(int fd) {
    return ntohs(LocalAddress(fd).sin_port);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checked before the deadline, so the condition runs at least once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
