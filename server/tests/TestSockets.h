// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers for tests that talk to the relay over real sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lab/Link.h"
#include "protocol/PayloadBudget.h"
#include "protocol/Protocol.h"
#include "net/Sockets.h"

// winuser.h (through winsock2.h) names its SendMessageW macro SendMessage;
// its guard keeps a later windows.h from bringing it back.
#if defined(SendMessage)
#undef SendMessage
#endif

struct Message {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

// A connected pair of stream sockets (AF_UNIX; on Windows a loopback TCP
// connection); both ends closed by the owner.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

constexpr std::chrono::milliseconds kGenerous{10000};

// Polls condition every few ms until it holds or timeout passes.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = kGenerous);

// Waits up to timeout for fd to be readable (or hung up).
bool WaitReadable(int fd, std::chrono::milliseconds timeout);

// Reads one message, or nothing when none arrives within timeout or the
// connection ends. A socket, or a locked lab's channel over one.
std::optional<Message> ReadMessage(Link link, std::chrono::milliseconds timeout = kGenerous);

// True when nothing at all arrives within timeout.
bool NothingArrives(int fd, std::chrono::milliseconds timeout);

bool SendMessage(Link link, MessageType type, const std::vector<uint8_t>& payload = {});

// A VideoData payload: header (flags, width, height), then a body of
// bodySize bytes that begins with the 4-byte sequence number and then
// repeats the low byte of it.
std::vector<uint8_t> VideoPayload(bool keyframe, uint32_t sequence, size_t bodySize = 64);
template <class Bytes>
uint32_t VideoSequence(const Bytes& payload) {
    uint32_t sequence = 0;
    if (payload.size() >= kVideoHeaderSize + 4) {
        std::memcpy(&sequence, payload.data() + kVideoHeaderSize, sizeof(sequence));
    }
    return sequence;
}

// TCP connection to 127.0.0.1:port from the given loopback source address
// (any 127.x.y.z), or -1. A receiveBuffer above 0 shrinks the socket's buffer.
int ConnectLoopback(uint16_t port, const char* source = "127.0.0.1", int receiveBuffer = 0);

// True when every byte sent on sender has been read from receiver, the two
// ends of one connection.
bool AllReadBy(int sender, int receiver);

// True once the peer has closed fd (end of stream or reset) within timeout;
// whatever else arrives first is read and thrown away.
bool ClosedByPeer(int fd, std::chrono::milliseconds timeout = kGenerous);

// The bytes booked in budget now.
uint64_t BudgetUsed(PayloadBudget& budget);

// Bound port of a listening socket.
uint16_t LocalPort(int fd);

inline uint8_t T(MessageType type) {
    return static_cast<uint8_t>(type);
}
