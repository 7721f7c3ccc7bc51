// SPDX-License-Identifier: GPL-3.0-or-later
// What differs between the platforms' multicast calls (MulticastPosix.cpp,
// MulticastWin32.cpp); used by Multicast.cpp only.
#pragma once

#include <cstdint>

// setsockopt at IPPROTO_IP; false when it failed.
bool SetIpOption(int fd, int name, const void* value, int size);
// IP_MULTICAST_TTL and IP_MULTICAST_LOOP, in the type the platform wants.
void SetMulticastFlag(int fd, int name, unsigned value);
// Binds a receiving socket to port so that it takes that group's datagrams
// only, as far as the platform lets it; false when no bind succeeded.
bool BindToGroup(int fd, uint32_t group, uint16_t port);
// Anything the platform needs before the bind.
bool PrepareGroupSocket(int fd);
