// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ServerAddress.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "net/LocalInterfaces.h"
#include "net/Sockets.h"
#include "protocol/Protocol.h"

namespace {

constexpr int kDiscoveryAttempts = 2;
constexpr int kDiscoveryWaitMs = 600;
// A locked lab tries each answer in turn, each up to a connect and a
// handshake time-out: answers from a flood of (forged) addresses must not
// put the lab's server out of reach.
constexpr size_t kMostDiscoveredServers = 8;

const char kLabelDiscovered[] = "자동 탐색";
const char kLabelFile[] = "server_ip.txt";
const char kLabelDefault[] = "기본값";

std::string AddressText(const in_addr& address) {
    char text[22] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr)
        return "";
    return text;
}

// A send that fails (no route for the limited broadcast on a network without
// a gateway, say) is logged once while it lasts; the other destinations may
// still reach the server.
void SendProbe(int fd, const sockaddr_in& destination) {
    std::string key = "probe to " + AddressText(destination.sin_addr);
    if (SendDatagram(fd, kDiscoveryProbe, kDiscoveryProbeSize, destination) < 0)
        LogOnChange(key, "Network: discovery " + key + " failed: " + LastSocketError());
    else
        LogFaultGone(key);
}

// The answer's source address when the datagram is exactly the server's
// answer, else empty.
std::string AnswerSource(const char* buffer, long n, const sockaddr_in& from) {
    if (n < 0 ||
        !IsDiscoveryAnswer(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)))
        return "";
    if (from.sin_family != AF_INET)
        return "";
    return AddressText(from.sin_addr);
}

// One probe to each destination and one wait; the answer's source address
// when it is exactly the server's answer.
std::string DiscoveryAttempt(int fd, const std::vector<sockaddr_in>& destinations) {
    for (const sockaddr_in& destination : destinations)
        SendProbe(fd, destination);
    char buffer[kDiscoveryMaxDatagram + 1] = {};
    sockaddr_in from{};
    long n = RecvDatagram(fd, buffer, kDiscoveryMaxDatagram, from);
    return AnswerSource(buffer, n, from);
}

// One probe to each destination, then every answer until the wait is over,
// each address once, in the order they came.
void CollectingAttempt(int fd, const std::vector<sockaddr_in>& destinations,
                       std::vector<std::string>& found) {
    for (const sockaddr_in& destination : destinations)
        SendProbe(fd, destination);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDiscoveryWaitMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !clientState.running || found.size() >= kMostDiscoveredServers)
            return;
        SetReceiveTimeoutMs(fd, static_cast<int>(left.count()));
        char buffer[kDiscoveryMaxDatagram + 1] = {};
        sockaddr_in from{};
        long n = RecvDatagram(fd, buffer, kDiscoveryMaxDatagram, from);
        std::string address = AnswerSource(buffer, n, from);
        if (!address.empty() && std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    }
}

int OpenProbeSocket() {
    int fd = OpenSocket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    SetIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
    SetReceiveTimeoutMs(fd, kDiscoveryWaitMs);
    return fd;
}

std::string DiscoverAt(const std::vector<sockaddr_in>& destinations) {
    int fd = OpenProbeSocket();
    if (fd < 0)
        return "";
    std::string result;
    for (int attempt = 0; attempt < kDiscoveryAttempts; ++attempt) {
        if (!result.empty() || !clientState.running)
            break;
        result = DiscoveryAttempt(fd, destinations);
    }
    CloseSocket(fd);
    return result;
}

std::vector<std::string> DiscoverAllAt(const std::vector<sockaddr_in>& destinations) {
    std::vector<std::string> found;
    int fd = OpenProbeSocket();
    if (fd < 0)
        return found;
    for (int attempt = 0; attempt < kDiscoveryAttempts; ++attempt) {
        if (!found.empty() || !clientState.running)
            break;
        CollectingAttempt(fd, destinations, found);
    }
    CloseSocket(fd);
    return found;
}

// The limited broadcast and each interface's subnet broadcast: without a
// default route the former cannot be sent, while the latter still reach a
// server on the same subnet.
std::vector<sockaddr_in> ProbeDestinations() {
    std::vector<sockaddr_in> destinations{IPv4Address(INADDR_BROADCAST, kDiscoveryPort)};
    for (const LocalInterface& entry : LocalIPv4Interfaces()) {
        sockaddr_in destination = IPv4Address(entry.broadcast, kDiscoveryPort);
        bool known = std::any_of(destinations.begin(), destinations.end(), [&](const auto& d) {
            return d.sin_addr.s_addr == destination.sin_addr.s_addr;
        });
        if (entry.hasBroadcast && !known)
            destinations.push_back(destination);
    }
    return destinations;
}

}  // namespace

bool IsDiscoveryAnswer(const uint8_t* data, size_t length) {
    return length == kDiscoveryAnswerSize &&
           std::memcmp(data, kDiscoveryAnswer, kDiscoveryAnswerSize) == 0;
}

std::string DiscoverServerAt(const char* destinationAddress, uint16_t port) {
    sockaddr_in destination = IPv4Address(0, port);
    if (::inet_pton(AF_INET, destinationAddress, &destination.sin_addr) != 1)
        return "";
    return DiscoverAt({destination});
}

std::vector<std::string> DiscoverServersAt(const char* destinationAddress, uint16_t port) {
    sockaddr_in destination = IPv4Address(0, port);
    if (::inet_pton(AF_INET, destinationAddress, &destination.sin_addr) != 1)
        return {};
    return DiscoverAllAt({destination});
}

std::string DiscoverServer() {
    return DiscoverAt(ProbeDestinations());
}

std::vector<std::string> DiscoverServers() {
    return DiscoverAllAt(ProbeDestinations());
}

ServerAddress ResolveServerAddress() {
    // Address and label are replaced together at each step, so the label matches the source used.
    // The result is never empty, because the last step is a constant.
    ServerAddress server{DiscoverServer(), kLabelDiscovered};
    if (server.address.empty())
        server = {ReadServerIpFile(), kLabelFile};
    if (server.address.empty())
        server = {"127.0.0.1", kLabelDefault};
    return server;
}

std::vector<ServerAddress> ResolveServerCandidates() {
    std::vector<ServerAddress> candidates;
    auto add = [&](const std::string& address, const char* label) {
        bool known = std::any_of(candidates.begin(), candidates.end(),
                                 [&](const ServerAddress& c) { return c.address == address; });
        if (!address.empty() && !known)
            candidates.push_back({address, label});
    };
    for (const std::string& address : DiscoverServers())
        add(address, kLabelDiscovered);
    add(ReadServerIpFile(), kLabelFile);
    add("127.0.0.1", kLabelDefault);
    return candidates;
}

std::string ServerLabelText(const ServerAddress& server) {
    return "서버 주소: " + server.address + " (" + server.label + ")";
}
