// SPDX-License-Identifier: GPL-3.0-or-later
// The lab this client belongs to, chosen once at start before the worker
// threads run: open (no key: the plain protocol), locked (every connection
// runs the lab handshake first), or a key file that is there but cannot be
// used. In the last case the client never connects, so that a damaged or
// unreadable key never makes a locked lab's machine talk in the clear.
#pragma once

#include <cstdint>
#include <string>

#include "lab/LabKey.h"

enum class LabMode : uint8_t { Open, Locked, KeyUnusable };

struct ClientLab {
    LabMode mode = LabMode::Open;
    LabKey key;
    std::string keyPath;  // the file chosen; empty when open
    std::string problem;  // KeyUnusable: why, one ASCII line
};

// What the last connection attempts of a locked lab met, for the window.
enum class LabStatus : uint8_t {
    None,
    KeyUnusable,  // never connects until restarted
    WrongKey,     // the server is not this lab's, or refused our proof
    ServerOpen,   // the server answers without the lab's lock
};

// Chooses the key file (--lab-key, $VANTREL_LAB_KEY, the system's or the
// program folder's lab.key) and loads it; one log line unless the lab is
// open.
ClientLab ChooseClientLab(const std::string& optionPath, const std::string& programFolder);
