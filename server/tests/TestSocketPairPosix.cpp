// SPDX-License-Identifier: GPL-3.0-or-later
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "TestSockets.h"

SocketPair::SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        a = fds[0];
        b = fds[1];
    }
}

bool AllReadBy(int sender, int receiver) {
    int unsent = 0;
    int unread = 0;
    return ::ioctl(sender, SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
           ::ioctl(receiver, FIONREAD, &unread) == 0 && unread == 0;
}
