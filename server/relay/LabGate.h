// SPDX-License-Identifier: GPL-3.0-or-later
// The places of a locked lab's unfinished handshakes. Every accepted
// connection takes one before it proves the lab key, and holds no session
// slot and no payload budget meanwhile. The places are few, per address and
// in all; when they are full the newest connection takes the place of the
// oldest unfinished one (of its own address when that address has its most,
// else of the address with the most), so connections that never finish
// cannot keep a key holder out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

constexpr size_t kLabGatePerAddress = 16;
constexpr size_t kLabGateTotal = 512;
// The whole handshake, from the accept to the lab's welcome.
constexpr int kLabHandshakeMs = 5000;

struct LabGate {
    size_t perAddress = kLabGatePerAddress;
    size_t total = kLabGateTotal;

    struct Place {
        int fd = -1;
        std::string peer;
    };
    std::mutex mutex;  // guards everything below
    uint64_t nextTicket = 1;
    std::map<uint64_t, Place> places;  // by ticket: the oldest first
    std::map<std::string, size_t, std::less<>> byAddress;
};

// The gate's places in all for a server of sessionLimit sessions: each
// session leaves room for one more descriptor and thread (SessionLimitFor),
// and unfinished handshakes take no more than half that room.
size_t GateTotalFor(size_t sessionLimit);

// Gives fd a place and returns its ticket. A connection that must make way
// is shut down (its handshake then fails at once); its owner still closes it.
uint64_t EnterGate(LabGate& gate, int fd, const std::string& peer);

// Gives the ticket's place back. False when a newer connection took it: fd
// was shut down and serves no longer.
bool LeaveGate(LabGate& gate, uint64_t ticket);

// Unfinished handshakes now: in all, and of one address.
size_t GateCount(LabGate& gate);
size_t GateCount(LabGate& gate, const std::string& peer);
