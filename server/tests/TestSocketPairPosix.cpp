/*
 * Fills SocketPair through socketpair; on failure both ends stay -1.
 */
#include <sys/socket.h>

#include "TestSockets.h"

SocketPair::SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        a = fds[0];
        b = fds[1];
    }
}
