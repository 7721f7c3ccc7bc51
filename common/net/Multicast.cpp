// SPDX-License-Identifier: GPL-3.0-or-later
// The platform-neutral half of the multicast sockets; MulticastPosix.cpp
// and MulticastWin32.cpp give the few calls whose types or rules differ.
#include "net/Multicast.h"

#include "net/MulticastPlatform.h"

namespace {

// Opens and closes the UDP sockets that receive from or send to an IPv4 multicast group on one
// chosen interface. Groups and interface addresses come in host byte order and are converted here.
// Both open functions return a socket the caller must close, or -1 with nothing left open.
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
    // Has to come before the bind, so that several receivers on one machine can share the port.
    SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    ip_mreq request = Membership(group, interfaceAddress);
    if (!PrepareGroupSocket(fd) || !BindToGroup(fd, group, port) ||
        !SetIpOption(fd, IP_ADD_MEMBERSHIP, &request, sizeof(request)) || !SetBlocking(fd, false)) {
        CloseSocket(fd);
        return -1;
    }
    SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, 4 << 20);  // a keyframe's burst
    return fd;
}

// Takes the same group and interface as the opening call, since the two together name the
// membership to drop.
void CloseGroupReceiver(int fd, uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request = Membership(group, interfaceAddress);
    SetIpOption(fd, IP_DROP_MEMBERSHIP, &request, sizeof(request));
    CloseSocket(fd);
}

int OpenGroupSender(uint32_t interfaceAddress, bool loopback) {
    int fd = OpenSocket(SOCK_DGRAM);
    if (fd < 0)
        return -1;
    in_addr outgoing{};
    outgoing.s_addr = htonl(interfaceAddress);
    // Without this the system's routing would choose the outgoing interface, so a failure ends the
    // opening.
    if (!SetIpOption(fd, IP_MULTICAST_IF, &outgoing, sizeof(outgoing))) {
        CloseSocket(fd);
        return -1;
    }
    SetMulticastFlag(fd, IP_MULTICAST_TTL, 1);  // the stream never leaves the subnet
    SetMulticastFlag(fd, IP_MULTICAST_LOOP, loopback ? 1 : 0);
    SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, 4 << 20);
    return fd;
}
