// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces the relay benchmarks share: the relay in a child process of
// its own (so its memory and CPU figures are its own), and loopback sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>

// In the child started by StartRelayChild: runs the relay's accept loop on
// the inherited listener and never returns. Elsewhere returns at once.
void RunRelayChildIfAsked(int argc, char** argv);

// Starts this program again as the relay child, serving listenFd (which the
// caller then closes).
pid_t StartRelayChild(int listenFd);

// A field of /proc/<pid>/status in MiB ("VmRSS:", "VmHWM:").
double StatusMb(pid_t pid, const char* key);

// TCP connection to 127.0.0.1:port from the loopback source address given
// (any 127.x.y.z; the relay allows 64 connections per address). Exits the
// program when the connection fails. A receiveBuffer above 0 shrinks it.
int ConnectFrom(uint16_t port, const char* source, int receiveBuffer = 0);
