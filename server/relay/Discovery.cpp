#include "relay/Discovery.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"

bool IsDiscoveryProbe(const uint8_t* data, size_t length) {
    if (length > kDiscoveryMaxDatagram)
        return false;
    const void* nul = std::memchr(data, 0, length);
    size_t textLength = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : length;
    return textLength == kDiscoveryProbeSize &&
           std::memcmp(data, kDiscoveryProbe, kDiscoveryProbeSize) == 0;
}

int CreateDiscoverySocket() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

bool BindDiscoverySocket(int fd, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

void ServeDiscovery(int fd, const std::atomic<bool>& running) {
    // One byte more than the limit, and MSG_TRUNC for the true length: Linux
    // cuts an oversized datagram silently, and such a datagram must be skipped.
    uint8_t buffer[kDiscoveryMaxDatagram + 1];
    while (running) {
        sockaddr_in source{};
        socklen_t sourceLength = sizeof(source);
        ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (n <= 0)
            continue;
        if (!IsDiscoveryProbe(buffer, static_cast<size_t>(n)))
            continue;
        ::sendto(fd, kDiscoveryAnswer, kDiscoveryAnswerSize, MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&source), sourceLength);
    }
}

void DiscoveryResponder() {
    int fd = CreateDiscoverySocket();
    if (fd < 0)
        return;
    if (!BindDiscoverySocket(fd, kDiscoveryPort)) {
        ConsoleLog("[오류] UDP 탐색 포트 바인딩 실패\n");
        ::close(fd);
        return;
    }
    static const std::atomic<bool> forever{true};
    ServeDiscovery(fd, forever);
}
