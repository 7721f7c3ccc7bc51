// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/Discovery.h"

#include <cstring>

#include "protocol/Protocol.h"
#include "net/Sockets.h"
#include "relay/ConsoleLog.h"

bool IsDiscoveryProbe(const uint8_t* data, size_t length) {
    if (length > kDiscoveryMaxDatagram)
        return false;
    const void* nul = std::memchr(data, 0, length);
    // Without a NUL the whole datagram counts as text; with one, whatever follows it is ignored.
    size_t textLength = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : length;
    // The size is compared first, so memcmp reads no further than the datagram's own text.
    return textLength == kDiscoveryProbeSize &&
           std::memcmp(data, kDiscoveryProbe, kDiscoveryProbeSize) == 0;
}

int CreateDiscoverySocket() {
    return OpenSocket(SOCK_DGRAM);
}

bool BindDiscoverySocket(int fd, uint16_t port) {
    return Bind(fd, IPv4Address(INADDR_ANY, port));
}

void ServeDiscovery(int fd, const std::atomic<bool>& running) {
    // One byte more than the limit: an oversized datagram is then either
    // reported as such or longer than any probe, and is skipped.
    uint8_t buffer[kDiscoveryMaxDatagram + 1];
    while (running) {
        sockaddr_in source{};
        long n = RecvDatagram(fd, buffer, sizeof(buffer), source);
        // An error or an empty datagram only leads back to the check of running, so neither ends
        // the loop.
        if (n <= 0)
            continue;
        if (!IsDiscoveryProbe(buffer, static_cast<size_t>(n)))
            continue;
        // The answer goes to the address and port the probe came from.
        SendDatagram(fd, kDiscoveryAnswer, kDiscoveryAnswerSize, source);
    }
}

void DiscoveryResponder() {
    int fd = CreateDiscoverySocket();
    if (fd < 0)
        return;
    if (!BindDiscoverySocket(fd, kDiscoveryPort)) {
        ConsoleLog("[오류] UDP 탐색 포트 바인딩 실패\n");
        CloseSocket(fd);
        return;
    }
    // Nothing sets this to false, so ServeDiscovery does not return and the socket stays open as
    // long as the thread runs.
    static const std::atomic<bool> forever{true};
    ServeDiscovery(fd, forever);
}
