// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces the relay benchmarks share: the relay in a child process of
// its own (so its memory and CPU figures are its own), and loopback sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// In the child started by StartRelayChild: runs the relay's accept loop on
// the inherited listener (a locked lab's, given a key) and never returns.
// Elsewhere returns at once.
void RunRelayChildIfAsked(int argc, char** argv);

// Starts this program again as the relay child, serving listenFd (which the
// caller then closes); with labKeyPath, as that locked lab's server.
pid_t StartRelayChild(int listenFd, const std::string& labKeyPath = "");

// The user and system CPU time of a process so far (/proc/<pid>/stat).
double ProcessCpuSeconds(pid_t pid);

// A field of /proc/<pid>/status in MiB ("VmRSS:", "VmHWM:").
double StatusMb(pid_t pid, const char* key);

// TCP connection to 127.0.0.1:port from the loopback source address given
// (any 127.x.y.z; the relay allows 64 connections per address). Exits the
// program when the connection fails. A receiveBuffer above 0 shrinks it.
int ConnectFrom(uint16_t port, const char* source, int receiveBuffer = 0);
