// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSockets.h"
#include "net/Sockets.h"

// Winsock has no socketpair: a loopback listener accepts the one connection.
SocketPair::SocketPair() {
    int listener = OpenSocket(SOCK_STREAM);
    if (listener < 0)
        return;
    if (Bind(listener, IPv4Address(INADDR_LOOPBACK, 0)) && ::listen(listener, 1) == 0) {
        a = ConnectLoopback(LocalPort(listener));
        sockaddr_in peer{};
        b = a >= 0 ? Accept(listener, peer) : -1;
    }
    CloseSocket(listener);
}

// Winsock tells only what waits to be read, not what the sender still holds.
bool AllReadBy(int, int receiver) {
    u_long unread = 0;
    return ::ioctlsocket(static_cast<SOCKET>(receiver), FIONREAD, &unread) == 0 && unread == 0;
}
