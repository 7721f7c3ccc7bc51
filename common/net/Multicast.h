// SPDX-License-Identifier: GPL-3.0-or-later
// IPv4 multicast datagrams for the room's one stream: a receiving socket
// joined to a group on one interface, and a sending socket that keeps its
// datagrams on the LAN (TTL 1). BSD sockets in MulticastPosix.cpp, Winsock
// in MulticastWin32.cpp. Addresses are in host order.
#pragma once

#include <cstdint>

#include "net/Sockets.h"

// The group range a site may pick freely (RFC 2365, administratively scoped).
inline bool IsScopedGroup(uint32_t group) {
    return (group >> 24) == 239;
}

// A non-blocking datagram socket bound to port that takes only the group's
// datagrams, joined on the interface with address interfaceAddress (0: the
// system's choice). Several such sockets on one machine may share the port.
// -1 on failure (the thread's LastSocketError says why).
int OpenGroupReceiver(uint32_t group, uint16_t port, uint32_t interfaceAddress);
// Leaves the group and closes the socket.
void CloseGroupReceiver(int fd, uint32_t group, uint32_t interfaceAddress);
// RecvDatagram on a receiver of group: datagrams the system hands the socket
// for another group are dropped on the way.
long RecvGroupDatagram(int fd, uint32_t group, void* data, size_t length, sockaddr_in& from);

// A datagram socket that sends to groups out of the interface with address
// interfaceAddress (0: the system's choice), TTL 1, with loopback on or off
// (on: receivers on this machine see the stream too). -1 on failure.
int OpenGroupSender(uint32_t interfaceAddress, bool loopback);
