// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Multicast.h"

namespace {

ip_mreq Membership(uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    return request;
}

bool SetOption(int fd, int name, const void* value, int size) {
    return ::setsockopt(static_cast<SOCKET>(fd), IPPROTO_IP, name, static_cast<const char*>(value),
                        size) == 0;
}

}  // namespace

int OpenGroupReceiver(uint32_t group, uint16_t port, uint32_t interfaceAddress) {
    int fd = OpenSocket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    // Winsock cannot bind to a group address: the wildcard, and the
    // membership decides which group's datagrams arrive.
    ip_mreq request = Membership(group, interfaceAddress);
    if (!Bind(fd, IPv4Address(INADDR_ANY, port)) ||
        !SetOption(fd, IP_ADD_MEMBERSHIP, &request, sizeof(request)) || !SetBlocking(fd, false)) {
        CloseSocket(fd);
        return -1;
    }
    SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, 4 << 20);
    return fd;
}

void CloseGroupReceiver(int fd, uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request = Membership(group, interfaceAddress);
    SetOption(fd, IP_DROP_MEMBERSHIP, &request, sizeof(request));
    CloseSocket(fd);
}

int OpenGroupSender(uint32_t interfaceAddress, bool loopback) {
    int fd = OpenSocket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    in_addr outgoing{};
    outgoing.s_addr = htonl(interfaceAddress);
    if (!SetOption(fd, IP_MULTICAST_IF, &outgoing, sizeof(outgoing))) {
        CloseSocket(fd);
        return -1;
    }
    DWORD ttl = 1, loop = loopback ? 1 : 0;  // Winsock takes DWORDs here
    SetOption(fd, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    SetOption(fd, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, 4 << 20);
    return fd;
}
