// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabPeerSupport.h"

#include <unistd.h>

#include "NetTestSupport.h"
#include "core/ClientState.h"

// Plays the server's end of a locked connection for a test: the handshake leaves its channel in
// the LabPeer, whose destructor drops the channel before it closes the socket under it.
LabPeer::~LabPeer() {
    channel.reset();
    if (fd >= 0)
        ::close(fd);
}

LabHandshakeEnd AcceptLabPeer(int listener, const TestLab& lab, LabPeer& peer,
                              std::chrono::milliseconds deadline) {
    peer.fd = AcceptWithin(listener, deadline);
    // With fd still negative the destructor has nothing to close.
    if (peer.fd < 0)
        return LabHandshakeEnd::TimedOut;
    std::string why;
    return AcceptLabChannel(peer.fd, *lab.identity, lab.key, 10000, peer.channel, why);
}

void JoinTestLab(const TestLab& lab) {
    clientState.lab.mode = LabMode::Locked;
    clientState.lab.key = lab.key;
    clientState.lab.keyPath = lab.keyPath;
}
