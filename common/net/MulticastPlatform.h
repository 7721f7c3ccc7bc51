// SPDX-License-Identifier: GPL-3.0-or-later
// What differs between the platforms' multicast calls (MulticastPosix.cpp,
// MulticastWin32.cpp); used by Multicast.cpp only.
#pragma once

#include <cstdint>

// setsockopt at IPPROTO_IP; false when it failed.
bool SetIpOption(int fd, int name, const void* value, int size);
// IP_MULTICAST_TTL and IP_MULTICAST_LOOP, in the type the platform wants.
void SetMulticastFlag(int fd, int name, unsigned value);
// The address a receiving socket binds to: the group itself where that
// filters the datagrams, else the wildcard.
uint32_t GroupBindAddress(uint32_t group);
// Anything the platform needs before the bind.
bool PrepareGroupSocket(int fd);
