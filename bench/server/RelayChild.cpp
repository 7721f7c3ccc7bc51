// SPDX-License-Identifier: GPL-3.0-or-later
#include "RelayChild.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestSockets.h"
#include "process/MemoryRelease.h"
#include "relay/ConsoleLog.h"
#include "relay/LockedLab.h"
#include "relay/ServerProgram.h"

// Belongs at the start of main in a program that uses StartRelayChild, which runs the same binary
// again. Other argument lists return untouched.
void RunRelayChildIfAsked(int argc, char** argv) {
    if ((argc != 3 && argc != 4) || std::strcmp(argv[1], "--relay") != 0)
        return;
    ReturnFreedMemoryToSystem();
    SetConsoleLogSinkForTesting([](const std::string&) {});
    if (argc == 3)
        AcceptLoop(std::atoi(argv[2]), ServerHub(), ServerLimits());
    static LockedLab lab;
    // A lab that loads but is not locked is refused too, so a run meant to be locked cannot be
    // served openly.
    if (!LoadLockedLab(argv[3], "", lab) || !IsLocked(lab)) {
        std::fprintf(stderr, "relay child: no lab from %s\n", argv[3]);
        std::exit(1);
    }
    AcceptLabLoop(std::atoi(argv[2]), ServerHub(), ServerLimits(), lab);
}

// The listening socket passes through exec as a number in the arguments, with close-on-exec
// cleared first. The parent gets the pid, or -1 if fork fails; a failed exec ends the child with
// 127.
pid_t StartRelayChild(int listenFd, const std::string& labKeyPath) {
    pid_t child = ::fork();
    if (child == 0) {
        ::fcntl(listenFd, F_SETFD, 0);
        std::string fd = std::to_string(listenFd);
        if (labKeyPath.empty()) {
            ::execl("/proc/self/exe", "relay-child", "--relay", fd.c_str(),
                    static_cast<char*>(nullptr));
        } else {
            ::execl("/proc/self/exe", "relay-child", "--relay", fd.c_str(), labKeyPath.c_str(),
                    static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    return child;
}

// The key should include the colon. "VmRSS:" on a line with 204800 kB gives 200.0; no matching
// line gives 0.
double StatusMb(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::strlen(key))) / 1024.0;
    }
    return 0;
}

// Ends the process on failure, so callers get a valid descriptor.
int ConnectFrom(uint16_t port, const char* source, int receiveBuffer) {
    int fd = ConnectLoopback(port, source, receiveBuffer);
    if (fd < 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The process name may itself contain spaces and parentheses, so fields are counted from the
    // last one.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    // Fields after the name start at "state"; utime and stime are the 12th and 13th.
    if (fields.size() < 13)
        return 0;
    // User plus system time in clock ticks: 250 + 50 at 100 ticks per second gives 3.0 seconds.
    double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
