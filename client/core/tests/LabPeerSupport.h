// SPDX-License-Identifier: GPL-3.0-or-later
// The server's side of a locked connection in a test of the client (the
// real lab handshake and channel), so the client meets exactly what a locked
// server does; the lab itself is the lab tests' TestLab.
#pragma once

#include <chrono>
#include <string>

#include "LabTestSupport.h"
#include "lab/LabKey.h"
#include "lab/Link.h"
#include "lab/SecureChannel.h"

// The server's end of one locked connection; closes its socket when it goes.
struct LabPeer {
    int fd = -1;
    SecureChannelPtr channel;
    LabPeer() = default;
    LabPeer(const LabPeer&) = delete;
    LabPeer& operator=(const LabPeer&) = delete;
    ~LabPeer();
    Link link() const { return Link(fd, channel.get()); }
};

// Accepts one connection on listener within the deadline and runs the
// server's side of the lab handshake on it; TimedOut when nobody came.
LabHandshakeEnd AcceptLabPeer(int listener, const TestLab& lab, LabPeer& peer,
                              std::chrono::milliseconds deadline = std::chrono::seconds(15));

// Makes the client a member of lab (as a key file found at start would).
void JoinTestLab(const TestLab& lab);
