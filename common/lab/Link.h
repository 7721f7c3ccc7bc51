// SPDX-License-Identifier: GPL-3.0-or-later
// A connection as the stream protocol reads and writes it: the socket alone
// (the open lab), or the socket and its lab channel (a locked lab). Every
// plain call site passes its int socket as it did.
#pragma once

#include <cstddef>

#include "net/Sockets.h"

struct SecureChannel;

struct Link {
    int fd = -1;
    SecureChannel* secure = nullptr;  // not owned; null for the plain protocol
    Link(int socket) : fd(socket) {}  // NOLINT: implicit on purpose
    Link(int socket, SecureChannel* channel) : fd(socket), secure(channel) {}
};

long LinkSendRanges(Link link, const ByteRange* ranges, int count);
long LinkRecvSome(Link link, void* data, size_t length, bool dontWait = false);
long LinkRecvQueued(Link link, void* data, size_t length);
bool LinkWaitReadable(Link link, int timeoutMs);
bool LinkHungUp(Link link);
