// SPDX-License-Identifier: GPL-3.0-or-later
#include <mswsock.h>

#include <cstring>

#include "net/Multicast.h"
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

// Winsock binds a receiver to the wildcard; which group a datagram was sent
// to is read from its IP_PKTINFO (RecvGroupDatagram). Under Wine the socket
// is Linux's, which hands a wildcard socket the datagrams of every group any
// socket of the machine joined.
bool BindToGroup(int fd, uint32_t, uint16_t port) {
    return Bind(fd, IPv4Address(INADDR_ANY, port));
}

bool PrepareGroupSocket(int fd) {
    DWORD on = 1;
    return SetIpOption(fd, IP_PKTINFO, &on, sizeof(on));
}

namespace {

// WSARecvMsg is an extension of the provider's, asked for by its GUID.
LPFN_WSARECVMSG RecvMsgFunction(SOCKET s) {
    static LPFN_WSARECVMSG function = [s] {
        GUID guid = WSAID_WSARECVMSG;
        LPFN_WSARECVMSG found = nullptr;
        DWORD bytes = 0;
        if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof(guid), &found,
                       sizeof(found), &bytes, nullptr, nullptr) != 0)
            return LPFN_WSARECVMSG{nullptr};
        return found;
    }();
    return function;
}

// The destination address the datagram's IP_PKTINFO names, in host order;
// 0 when it has none.
uint32_t Destination(WSAMSG& message) {
    for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header != nullptr;
         header = WSA_CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(header), sizeof(info));
            return ntohl(info.ipi_addr.s_addr);
        }
    }
    return 0;
}

}  // namespace

long RecvGroupDatagram(int fd, uint32_t group, void* data, size_t length, sockaddr_in& from) {
    const SOCKET s = static_cast<SOCKET>(fd);
    LPFN_WSARECVMSG recvMsg = RecvMsgFunction(s);
    if (recvMsg == nullptr || length > 0x7fffffff)
        return -1;
    for (;;) {
        WSABUF buffer{static_cast<ULONG>(length), static_cast<char*>(data)};
        char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
        WSAMSG message{};
        message.name = reinterpret_cast<sockaddr*>(&from);
        message.namelen = sizeof(from);
        message.lpBuffers = &buffer;
        message.dwBufferCount = 1;
        message.Control = WSABUF{sizeof(control), control};
        DWORD received = 0;
        if (recvMsg(s, &message, &received, nullptr, nullptr) != 0 ||
            (message.dwFlags & MSG_TRUNC) != 0)
            return -1;  // nothing queued, a failure, or a datagram too long
        if (Destination(message) == group)
            return static_cast<long>(received);
    }
}
