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
