// SPDX-License-Identifier: GPL-3.0-or-later
// The discovery datagram checks of both programs against the acceptance
// rules, and the server's real responder loop on a loopback socket: each
// input is sent to it as one datagram (up to the UDP maximum, so the
// oversized path is met too) and whether it was answered is compared with
// the rule.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/ServerAddress.h"
#include "protocol/Protocol.h"
#include "relay/Discovery.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t size) {
    std::fprintf(stderr, "discovery: %s (datagram of %zu bytes)\n", what, size);
    std::abort();
}

bool ProbeRule(const uint8_t* data, size_t size) {
    if (size > kDiscoveryMaxDatagram)
        return false;
    size_t text = 0;
    while (text < size && data[text] != 0)
        ++text;
    return std::string(reinterpret_cast<const char*>(data), text) == kDiscoveryProbe;
}

bool AnswerRule(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size) == kDiscoveryAnswer;
}

struct Responder {
    int fd = -1;
    sockaddr_in address{};
    int sender = -1;  // sends the fuzzed datagram and receives any answer
    int marker = -1;  // sends a real probe after it, to know it was handled
};

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int LoopbackSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = Loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
        Fail("no loopback socket", 0);
    int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    return fd;
}

// The responder runs for the life of the process on its own thread.
Responder& TheResponder() {
    static Responder r = [] {
        Responder made;
        made.fd = CreateDiscoverySocket();
        if (made.fd < 0 || !BindDiscoverySocket(made.fd, 0))
            Fail("no responder socket", 0);
        socklen_t length = sizeof(made.address);
        ::getsockname(made.fd, reinterpret_cast<sockaddr*>(&made.address), &length);
        made.address = Loopback(ntohs(made.address.sin_port));
        made.sender = LoopbackSocket();
        made.marker = LoopbackSocket();
        static std::atomic<bool> running{true};
        std::thread(ServeDiscovery, made.fd, std::cref(running)).detach();
        return made;
    }();
    return r;
}

// libFuzzer's timer signal interrupts the wait now and then; it goes on.
bool AnswerWaiting(int fd, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR)
            return ready == 1;
    }
}

// True when the responder answered the datagram. The marker probe goes out
// after it from another socket; the responder takes datagrams in order, so
// once the marker is answered any answer to the datagram is already here.
bool Answered(const uint8_t* data, size_t size) {
    Responder& r = TheResponder();
    const auto* to = reinterpret_cast<const sockaddr*>(&r.address);
    if (::sendto(r.sender, data, size, 0, to, sizeof(r.address)) != static_cast<ssize_t>(size))
        Fail("datagram not sent", size);
    ::sendto(r.marker, kDiscoveryProbe, kDiscoveryProbeSize, 0, to, sizeof(r.address));
    char answer[64];
    if (!AnswerWaiting(r.marker, 10000))
        Fail("the responder stopped answering", size);
    ::recv(r.marker, answer, sizeof(answer), 0);
    bool answered = false;
    while (AnswerWaiting(r.sender, 0)) {
        ssize_t n = ::recv(r.sender, answer, sizeof(answer), 0);
        if (n != static_cast<ssize_t>(kDiscoveryAnswerSize) ||
            std::memcmp(answer, kDiscoveryAnswer, kDiscoveryAnswerSize) != 0)
            Fail("a wrong answer", size);
        if (answered)
            Fail("two answers to one datagram", size);
        answered = true;
    }
    return answered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool probe = ProbeRule(data, size);
    if (IsDiscoveryProbe(data, size) != probe)
        Fail("the probe check differs from the rule", size);
    if (IsDiscoveryAnswer(data, size) != AnswerRule(data, size))
        Fail("the answer check differs from the rule", size);
    if (size <= 65507 && Answered(data, size) != probe)
        Fail("the responder's answer differs from the rule", size);
    return 0;
}
