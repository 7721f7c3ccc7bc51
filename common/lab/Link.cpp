// SPDX-License-Identifier: GPL-3.0-or-later
#include "lab/Link.h"

#include "lab/SecureChannel.h"

// Sends each transfer on a Link through its SecureChannel when it has one, and otherwise straight
// to the socket.
long LinkSendRanges(Link link, const ByteRange* ranges, int count) {
    return link.secure != nullptr ? SecureSendRanges(*link.secure, ranges, count)
                                  : SendRanges(link.fd, ranges, count);
}

long LinkRecvSome(Link link, void* data, size_t length, bool dontWait) {
    return link.secure != nullptr ? SecureRecv(*link.secure, data, length, dontWait)
                                  : RecvSome(link.fd, data, length, dontWait);
}

long LinkRecvQueued(Link link, void* data, size_t length) {
    // Passes true for dontWait, so the channel is asked only for what it can give without
    // blocking.
    return link.secure != nullptr ? SecureRecv(*link.secure, data, length, true)
                                  : RecvQueued(link.fd, data, length);
}

// Bytes the channel has already decrypted never show on the socket.
bool LinkWaitReadable(Link link, int timeoutMs) {
    // Without this check the wait could run to its timeout while data lay ready.
    if (link.secure != nullptr && SecureHasPending(*link.secure))
        return true;
    return WaitReadable(link.fd, timeoutMs);
}

bool LinkHungUp(Link link) {
    return PeerHungUp(link.fd);
}
