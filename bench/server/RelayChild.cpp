// SPDX-License-Identifier: GPL-3.0-or-later
#include "RelayChild.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "TestSockets.h"
#include "process/MemoryRelease.h"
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
    int fd = ConnectLoopback(port, source, receiveBuffer);
    if (fd < 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}
