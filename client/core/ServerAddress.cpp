#include "core/ServerAddress.h"

#include <cstring>

#include "core/ClientState.h"
#include "protocol/Protocol.h"
#include "protocol/Sockets.h"

namespace {

constexpr int kDiscoveryAttempts = 2;
constexpr int kDiscoveryWaitMs = 600;

const char kLabelDiscovered[] = "자동 탐색";
const char kLabelFile[] = "server_ip.txt";
const char kLabelDefault[] = "기본값";

// One probe and one wait; the answer's source address when it is exactly the
// server's answer.
std::string DiscoveryAttempt(int fd, const sockaddr_in& destination) {
    // Without a route for the broadcast the wait below simply times out.
    SendDatagram(fd, kDiscoveryProbe, kDiscoveryProbeSize, destination);
    char buffer[kDiscoveryMaxDatagram + 1] = {};
    sockaddr_in from{};
    long n = RecvDatagram(fd, buffer, kDiscoveryMaxDatagram, from);
    if (n < 0 ||
        !IsDiscoveryAnswer(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)))
        return "";
    if (from.sin_family != AF_INET)
        return "";
    char text[22] = {};
    if (::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)) == nullptr)
        return "";
    return text;
}

}  // namespace

bool IsDiscoveryAnswer(const uint8_t* data, size_t length) {
    return length == kDiscoveryAnswerSize &&
           std::memcmp(data, kDiscoveryAnswer, kDiscoveryAnswerSize) == 0;
}

std::string DiscoverServerAt(const char* destinationAddress, uint16_t port) {
    int fd = OpenSocket(SOCK_DGRAM);
    if (fd < 0)
        return "";
    SetIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
    SetReceiveTimeoutMs(fd, kDiscoveryWaitMs);

    sockaddr_in destination = IPv4Address(0, port);
    std::string result;
    if (::inet_pton(AF_INET, destinationAddress, &destination.sin_addr) == 1) {
        for (int attempt = 0; attempt < kDiscoveryAttempts; ++attempt) {
            if (!result.empty() || !clientState.running)
                break;
            result = DiscoveryAttempt(fd, destination);
        }
    }
    CloseSocket(fd);
    return result;
}

std::string DiscoverServer() {
    return DiscoverServerAt("255.255.255.255", kDiscoveryPort);
}

ServerAddress ResolveServerAddress() {
    ServerAddress server{DiscoverServer(), kLabelDiscovered};
    if (server.address.empty())
        server = {ReadServerIpFile(), kLabelFile};
    if (server.address.empty())
        server = {"127.0.0.1", kLabelDefault};
    return server;
}

std::string ServerLabelText(const ServerAddress& server) {
    return "서버 주소: " + server.address + " (" + server.label + ")";
}
