#include "core/ServerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/ClientState.h"
#include "protocol/Protocol.h"

namespace {

constexpr int kDiscoveryAttempts = 2;
constexpr int kDiscoveryWaitMs = 600;

const char kLabelDiscovered[] = "자동 탐색";
const char kLabelFile[] = "server_ip.txt";
const char kLabelDefault[] = "기본값";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsLineEndOrBlank(char c) {
    return c == '\r' || c == '\n' || IsBlank(c);
}

// One probe and one wait; the answer's source address when it is exactly the
// server's answer.
std::string DiscoveryAttempt(int fd, const sockaddr_in& destination) {
    ssize_t sent = ::sendto(fd, kDiscoveryProbe, kDiscoveryProbeSize, MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    (void)sent;  // without a route for the broadcast the wait below simply times out
    char buffer[kDiscoveryMaxDatagram + 1] = {};
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t n = ::recvfrom(fd, buffer, kDiscoveryMaxDatagram, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
    if (n < 0 ||
        !IsDiscoveryAnswer(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)))
        return "";
    if (fromLength < sizeof(from) || from.sin_family != AF_INET)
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
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    timeval wait{};
    wait.tv_sec = kDiscoveryWaitMs / 1000;
    wait.tv_usec = (kDiscoveryWaitMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    std::string result;
    if (::inet_pton(AF_INET, destinationAddress, &destination.sin_addr) == 1) {
        for (int attempt = 0; attempt < kDiscoveryAttempts; ++attempt) {
            if (!result.empty() || !clientState.running)
                break;
            result = DiscoveryAttempt(fd, destination);
        }
    }
    ::close(fd);
    return result;
}

std::string DiscoverServer() {
    return DiscoverServerAt("255.255.255.255", kDiscoveryPort);
}

std::string ParseServerIpText(const std::string& contents) {
    std::string line = contents.substr(0, contents.find('\n'));
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
    while (!line.empty() && IsLineEndOrBlank(line.back()))
        line.pop_back();
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first]))
        ++first;
    if (first == line.size())
        return "";
    std::string text = line.substr(first);
    // inet_pton stops at a NUL, which would let bytes after it through.
    if (text.find('\0') != std::string::npos)
        return "";
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return "";
    return text;
}

std::string ReadServerIpFileIn(const std::string& folder) {
    std::FILE* file = std::fopen((folder + "server_ip.txt").c_str(), "rbe");
    if (file == nullptr)
        return "";
    std::string line;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
        line.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return ParseServerIpText(line);
}

std::string ProgramFolder() {
    char path[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "";
    std::string folder(path, static_cast<size_t>(n));
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return "";
    folder.resize(slash + 1);
    return folder;
}

std::string ReadServerIpFile() {
    std::string folder = ProgramFolder();
    if (folder.empty())
        return "";
    return ReadServerIpFileIn(folder);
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
