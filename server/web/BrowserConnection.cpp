// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/BrowserConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include "web/PageServing.h"

using namespace page_serving;

namespace {

// The descriptor the session writes to and shuts down, apart from the one
// the library owns: the library closes its own when a page breaks the
// protocol, and a number closed early may already belong to another
// connection when the session is done with it. Closed last.
struct SessionDescriptor {
    int fd = -1;
    ~SessionDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Gives the connection's place back before its descriptor closes, so a
// newer connection that takes the place never shuts down a reused number.
struct PlaceRelease {
    BrowserAdmission& admission;
    uint64_t place;
    ~PlaceRelease() { ReleaseBrowser(admission, place); }
};

}  // namespace

void ServeBrowserConnection(int fd, std::string peer, const BrowserServer& server, bool tls,
                            uint64_t place) {
    auto deadline = std::chrono::steady_clock::now() + server.options.deadlines.handshake;
    SessionDescriptor own{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
    PlaceRelease release{*server.admission, place};
    if (own.fd < 0 || !AttachBrowserSocket(*server.admission, place, own.fd)) {
        ::close(fd);
        return;
    }
    net::io_context io(1);
    net::ip::tcp::socket socket(io);
    beast::error_code ec;
    socket.assign(net::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    fd = own.fd;
    beast::tcp_stream plain(std::move(socket));
    if (!tls)
        return ServeRequests(io, plain, fd, peer, server, place, deadline);
    beast::ssl_stream<beast::tcp_stream> secure(std::move(plain), *server.tls);
    beast::get_lowest_layer(secure).expires_at(deadline);
    auto handshake = RunOne(
        io, [&](auto handler) { secure.async_handshake(net::ssl::stream_base::server, handler); });
    if (!handshake)
        return ServeRequests(io, secure, fd, peer, server, place, deadline);
    if (handshake == beast::error::timeout)
        NoteHandshakeTimeout(server, peer);
}
