#include "RelayChild.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "protocol/MemoryRelease.h"
#include "relay/ConsoleLog.h"
#include "relay/ServerProgram.h"

void RunRelayChildIfAsked(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--relay") != 0)
        return;
    ReturnFreedMemoryToSystem();
    SetConsoleLogSinkForTesting([](const std::string&) {});
    AcceptLoop(std::atoi(argv[2]), ServerHub(), ServerLimits());
}

pid_t StartRelayChild(int listenFd) {
    pid_t child = ::fork();
    if (child == 0) {
        ::fcntl(listenFd, F_SETFD, 0);
        std::string fd = std::to_string(listenFd);
        ::execl("/proc/self/exe", "relay-child", "--relay", fd.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

double StatusMb(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::strlen(key))) / 1024.0;
    }
    return 0;
}

int ConnectFrom(uint16_t port, const char* source, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
        std::perror("connect");
        std::exit(1);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}
