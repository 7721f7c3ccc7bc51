// SPDX-License-Identifier: GPL-3.0-or-later
// Watching from a browser: the viewer page over HTTP and HTTPS, and the
// WebSocket through which each browser is a viewer session of the hub.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/Protocol.h"
#include "relay/RelayHub.h"
#include "web/TlsIdentity.h"

// How long a browser connection may take for each step; tests shorten them.
struct BrowserDeadlines {
    // From the accept to the end of the first request, the TLS handshake
    // included: a connection that is not even a page yet.
    std::chrono::seconds handshake{5};
    // An open page that sends nothing; the page pings every 20 s.
    std::chrono::seconds pageIdle{50};
    // A message from the page that stopped arriving halfway, as on 9520.
    std::chrono::seconds stalledMessage{60};
};

struct BrowserViewerOptions {
    uint16_t httpPort = kHttpViewerPort;
    uint16_t httpsPort = kHttpsViewerPort;
    std::string adminTlsFolder = kAdminTlsFolder;
    std::string stateFolder = ServerStateFolder();
    // Tests only: a page opened with "?report" sends "report ..." texts and
    // binary picture dumps; with this set they land here instead of closing
    // the connection as anything unexpected from a page does.
    std::function<void(std::string_view message, bool binary)> pageReport;
    BrowserDeadlines deadlines;
    // A locked lab: browsers view over HTTPS only (the plain port sends
    // them there) and only with the viewing code the presenter is shown.
    bool locked = false;
};

// At most this many browser connections at once (page loads and viewers);
// a new one takes the place of the oldest unfinished one, or is closed at
// accept when open pages hold every place (BrowserAdmission.h).
constexpr int kMaxBrowserConnections = 256;

// Binds both ports and serves them from detached threads for the rest of the
// process. Prints the certificate fingerprint, or a line for each port or
// certificate that fails; the stream protocol is served either way.
void StartBrowserViewers(RelayHub& hub, BrowserViewerOptions options);

// StartBrowserViewers with the program's fixed ports and folders; locked: the
// lab has a key, so browsers view over HTTPS only and with a viewing code.
void StartDefaultBrowserViewers(RelayHub& hub, bool locked);
