// SPDX-License-Identifier: GPL-3.0-or-later
// The platform side of one connection attempt: a TCP socket and a connect
// that gives up after a time-out.
#pragma once

#include <chrono>
#include <string>

// IPv4 TCP socket with TCP_NODELAY, keep-alive probes and a user time-out,
// so a silently lost connection ends in about 40 s; -1 when it cannot be
// created.
int CreateTcpSocket();

// Connects fd to address:port without blocking for longer than timeout, and
// leaves fd in blocking mode on success. Gives up early once
// clientState.running is false.
bool ConnectWithTimeout(int fd, const std::string& address, uint16_t port,
                        std::chrono::milliseconds timeout);
