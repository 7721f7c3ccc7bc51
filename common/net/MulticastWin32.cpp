// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/MulticastPlatform.h"
#include "net/Sockets.h"

bool SetIpOption(int fd, int name, const void* value, int size) {
    return ::setsockopt(static_cast<SOCKET>(fd), IPPROTO_IP, name, static_cast<const char*>(value),
                        size) == 0;
}

void SetMulticastFlag(int fd, int name, unsigned value) {
    DWORD word = value;  // Winsock takes DWORDs here
    SetIpOption(fd, name, &word, sizeof(word));
}

// Winsock cannot bind to a group address: the wildcard, and the membership
// decides which group's datagrams arrive.
uint32_t GroupBindAddress(uint32_t) {
    return INADDR_ANY;
}

bool PrepareGroupSocket(int) {
    return true;
}
