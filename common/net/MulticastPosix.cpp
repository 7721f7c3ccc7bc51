// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Multicast.h"

namespace {

ip_mreq Membership(uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    return request;
}

}  // namespace

int OpenGroupReceiver(uint32_t group, uint16_t port, uint32_t interfaceAddress) {
    int fd = OpenSocket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    // Bound to the group's address, and with IP_MULTICAST_ALL off, the
    // socket sees this group only, not every group another socket joined.
    SetIntOption(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
    ip_mreq request = Membership(group, interfaceAddress);
    if (!Bind(fd, IPv4Address(group, port)) ||
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0 ||
        !SetBlocking(fd, false)) {
        CloseSocket(fd);
        return -1;
    }
    SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, 4 << 20);  // a keyframe's burst
    return fd;
}

void CloseGroupReceiver(int fd, uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request = Membership(group, interfaceAddress);
    ::setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof(request));
    CloseSocket(fd);
}

int OpenGroupSender(uint32_t interfaceAddress, bool loopback) {
    int fd = OpenSocket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    in_addr outgoing{};
    outgoing.s_addr = htonl(interfaceAddress);
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof(outgoing)) != 0) {
        CloseSocket(fd);
        return -1;
    }
    unsigned char ttl = 1, loop = loopback ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, 4 << 20);
    return fd;
}
