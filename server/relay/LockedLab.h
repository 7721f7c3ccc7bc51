// SPDX-License-Identifier: GPL-3.0-or-later
// The server's side of a locked lab: its key and identity, loaded at start,
// and the gate every connection passes before it is a session.
#pragma once

#include <string>

#include "lab/LabKey.h"
#include "lab/SecureChannel.h"
#include "relay/LabGate.h"
#include "relay/RelayHub.h"

struct LockedLab {
    std::string keyPath;  // empty: the open lab
    LabKey key;
    LabServerIdentityPtr identity;
    LabGate gate;
    int handshakeMs = kLabHandshakeMs;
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

// The gate, on the connection's own thread: a place, the first byte within
// the handshake time, then the lab handshake in what is left of it. True
// with channel set when the peer proved the key; otherwise the refusal is
// noted on the hub's notices (once a minute per address and kind) and the
// caller closes fd.
bool PassLabGate(LockedLab& lab, int fd, const std::string& peer, RelayHub& hub,
                 SecureChannelPtr& channel);
