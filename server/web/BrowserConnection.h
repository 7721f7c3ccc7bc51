// SPDX-License-Identifier: GPL-3.0-or-later
// One accepted browser connection, plain or TLS: page requests until the
// upgrade to the viewer WebSocket, then a viewer session of the hub.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "web/BrowserAdmission.h"
#include "web/BrowserViewers.h"
#include "web/ViewCodes.h"

struct BrowserServer {
    RelayHub& hub;
    BrowserViewerOptions options;
    std::shared_ptr<boost::asio::ssl::context> tls;  // null: HTTPS not served
    std::shared_ptr<BrowserAdmission> admission;
    std::shared_ptr<ViewCodes> codes;  // null in an open lab
};

// Serves the connection on fd, admitted as place, until it ends; then
// releases the place and closes fd. tls selects the HTTPS port.
void ServeBrowserConnection(int fd, std::string peer, const BrowserServer& server, bool tls,
                            uint64_t place);
