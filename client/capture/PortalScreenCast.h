// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's ScreenCast portal over D-Bus: one cast session from
// CreateSession to the PipeWire remote, and its closing. The desktop shows
// its own share dialog unless a restore token from an earlier cast lets it
// skip that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PortalStream {
    uint32_t nodeId = 0;
    bool hasPosition = false;
    int x = 0;
    int y = 0;
    bool hasSize = false;
    int width = 0;
    int height = 0;
};

enum class PortalOutcome {
    Started,
    NoPortal,    // no session bus, or no ScreenCast portal on it
    NoMonitors,  // the portal cannot cast monitors
    Refused,     // the user cancelled the dialog or the desktop refused
    Failed,      // any other failure on the way
};

// How the cast shows the pointer: not at all, drawn into the picture by the
// desktop, or described apart from it in each buffer's metadata.
enum class CastCursorMode { Hidden, Embedded, Metadata };

struct PortalCastRequest {
    bool multiple = false;     // let the user pick several monitors
    std::string restoreToken;  // from an earlier cast, or empty
    int dialogTimeoutMs = 120000;
};

struct PortalCast {
    PortalOutcome outcome = PortalOutcome::Failed;
    std::string reason;  // for the log, when not Started
    std::vector<PortalStream> streams;
    int pipewireFd = -1;       // owned: closed by ClosePortalCast
    std::string restoreToken;  // the token for the next cast, if the portal gave one
    CastCursorMode cursorMode = CastCursorMode::Hidden;
    void* connection = nullptr;  // the private bus connection the session lives on
    std::string sessionHandle;
};

// Runs CreateSession, SelectSources (monitors; the cursor as metadata where
// offered, else embedded, else hidden; persist until revoked), Start and
// OpenPipeWireRemote.
PortalCast StartPortalCast(const PortalCastRequest& request);

// Closes the session and the bus connection; the PipeWire fd too.
void ClosePortalCast(PortalCast& cast);
