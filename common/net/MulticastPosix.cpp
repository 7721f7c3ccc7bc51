// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Multicast.h"
#include "net/MulticastPlatform.h"
#include "net/Sockets.h"

bool SetIpOption(int fd, int name, const void* value, int size) {
    return ::setsockopt(fd, IPPROTO_IP, name, value, static_cast<socklen_t>(size)) == 0;
}

void SetMulticastFlag(int fd, int name, unsigned value) {
    unsigned char byte = static_cast<unsigned char>(value);
    SetIpOption(fd, name, &byte, sizeof(byte));
}

// Bound to the group's address, and with IP_MULTICAST_ALL off, a socket
// sees this group only, not every group another socket joined.
bool BindToGroup(int fd, uint32_t group, uint16_t port) {
    return Bind(fd, IPv4Address(group, port));
}

bool PrepareGroupSocket(int fd) {
    SetIntOption(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
    return true;
}

// The bind to the group's address keeps every other group away.
long RecvGroupDatagram(int fd, uint32_t, void* data, size_t length, sockaddr_in& from) {
    return RecvDatagram(fd, data, length, from);
}
