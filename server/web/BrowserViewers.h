// Watching from a browser: the viewer page over HTTP and HTTPS, and the
// WebSocket through which each browser is a viewer session of the hub.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/Protocol.h"
#include "relay/RelayHub.h"
#include "web/TlsIdentity.h"

struct BrowserViewerOptions {
    uint16_t httpPort = kHttpViewerPort;
    uint16_t httpsPort = kHttpsViewerPort;
    std::string adminTlsFolder = kAdminTlsFolder;
    std::string stateFolder = ServerStateFolder();
    // Tests only: a page opened with "?report" sends "report ..." texts and
    // binary picture dumps; with this set they land here instead of closing
    // the connection as anything unexpected from a page does.
    std::function<void(std::string_view message, bool binary)> pageReport;
};

// At most this many browser connections at once (page loads and viewers);
// more are closed at accept.
constexpr int kMaxBrowserConnections = 256;

// Binds both ports and serves them from detached threads for the rest of the
// process. Prints the certificate fingerprint, or a line for each port or
// certificate that fails; the stream protocol is served either way.
void StartBrowserViewers(RelayHub& hub, BrowserViewerOptions options);

// StartBrowserViewers with the program's fixed ports and folders.
void StartDefaultBrowserViewers(RelayHub& hub);
