// SPDX-License-Identifier: GPL-3.0-or-later
// Answers the clients' broadcast probes so they can find this server.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// True for a datagram that is a probe: at most 127 bytes, and its bytes up to
// the first NUL (or its end) are exactly the probe text.
bool IsDiscoveryProbe(const uint8_t* data, size_t length);

// An IPv4 UDP socket, or -1.
int CreateDiscoverySocket();

// Binds fd to port on all local addresses (0 lets the system pick one).
bool BindDiscoverySocket(int fd, uint16_t port);

// Answers probes on fd until running is false (checked after each datagram).
void ServeDiscovery(int fd, const std::atomic<bool>& running);

// Thread body for the server: binds the discovery port (printing the bind
// failure line if it is taken) and answers probes for ever.
void DiscoveryResponder();
