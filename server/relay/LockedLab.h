// SPDX-License-Identifier: GPL-3.0-or-later
// The server's side of a locked lab: its key and identity, loaded at start,
// and the gate every connection passes before it is a session.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "lab/LabKey.h"
#include "lab/SecureChannel.h"
#include "relay/LabGate.h"
#include "relay/RelayHub.h"

// The handshake threads a gate of gatePlaces allows: its places and a few
// more for those that made way and are ending.
constexpr size_t HandshakeThreadsFor(size_t gatePlaces) {
    return gatePlaces + gatePlaces / 16 + 1;
}

struct LockedLab {
    std::string keyPath;  // empty: the open lab
    LabKey key;
    LabServerIdentityPtr identity;
    LabGate gate;
    int handshakeMs = kLabHandshakeMs;

    // Handshake threads alive, whether they still hold a place or made way
    // and are ending: at most maxThreads. A flood that comes faster than
    // the threads that made way end would otherwise add threads without
    // bound; the accept loop waits instead, and the kernel's backlog holds
    // the newcomers meanwhile.
    size_t maxThreads = HandshakeThreadsFor(kLabGateTotal);
    std::mutex threadsMutex;  // guards threads
    std::condition_variable threadEnded;
    size_t threads = 0;
};

// A connection's way into the gate, taken on the accept loop before its
// thread starts.
struct LabGateEntry {
    uint64_t ticket = 0;
    int64_t startNs = 0;
};

// Finds and loads the lab key (ChooseLabKeyFile) and the identity beside it.
// No key anywhere leaves lab open (true); a key that cannot be read or
// parsed, or an identity missing or not the key's, prints one console line
// (never a byte of the secret) and returns false.
bool LoadLockedLab(const std::string& optionPath, const std::string& programFolder, LockedLab& lab);

bool IsLocked(const LockedLab& lab);

// The banner's line about the lab key (none for the open lab, whose banner
// is as it always was).
std::string LabBannerLine(const LockedLab& lab);

// Writes a new lab (key and identity) and tells on out where they went; the
// exit code: 0, or 1 with one line on err (an existing file is never
// replaced).
int MakeNewLab(const std::string& keyPath);

// On the accept loop: waits while the handshake threads are at their bound,
// then gives fd a place in the gate at once (a connection that must make way
// is shut down now, not when the newcomer's thread gets to run). The caller
// then runs PassLabGate on the connection's own thread, or, when no thread
// can be had, LeaveLabGate.
LabGateEntry EnterLabGate(LockedLab& lab, int fd, const std::string& peer);
void LeaveLabGate(LockedLab& lab, const LabGateEntry& entry);

// The gate, on the connection's own thread: the first byte within the
// handshake time, then the lab handshake in what is left of it; the place
// and the thread's count are given back. True with channel set when the
// peer proved the key; otherwise the refusal is noted on the hub's notices
// (once a minute per address and kind) and the caller closes fd.
bool PassLabGate(LockedLab& lab, const LabGateEntry& entry, int fd, const std::string& peer,
                 RelayHub& hub, SecureChannelPtr& channel);
