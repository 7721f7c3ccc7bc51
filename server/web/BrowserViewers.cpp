// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/BrowserViewers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>
#include <system_error>
#include <thread>

#include "relay/ConnectionLimits.h"
#include "relay/ConsoleLog.h"
#include "relay/ServerProgram.h"
#include "web/BrowserConnection.h"

namespace ssl = boost::asio::ssl;

namespace {

// Opens the browser ports and gives each admitted connection a detached thread of its own.
// StartBrowserViewers prepares the certificate, the viewing codes and one shared BrowserServer;
// StartPort then binds a port and starts its accept loop, which asks Admit before it makes a
// thread. The threads share ownership of the BrowserServer, but that holds the hub by reference,
// so the hub must outlive them. An admitted connection holds a browser place and a share of the
// process-wide budget, and both have to be given back however it ends.
int ListenOn(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a restarted server bind again while connections of the previous run still linger in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void ServeAndCount(int fd, std::string peer, std::shared_ptr<const BrowserServer> server, bool tls,
                   uint64_t place) {
    // This call releases the browser place and closes fd itself, so only the process-wide share is
    // left to return. It gets a copy of peer because the release below needs the same address.
    ServeBrowserConnection(fd, peer, *server, tls, place);
    ReleaseConnection(ServerLimits(), peer);
}

// The browser ports' own limits, then the same process-wide budget of
// descriptors, threads and connections per address as the stream
// protocol's clients; a refused connection is closed before it costs a
// thread. The place taken, or 0.
uint64_t Admit(int fd, const std::string& peer, const BrowserServer& server) {
    BrowserAdmit admit = AdmitBrowser(*server.admission, peer);
    // A newcomer can be admitted by pushing out an older connection; the note then carries the
    // evicted address, not the newcomer's.
    if (!admit.evicted.empty())
        NoteBrowserLimit(server.hub, LimitKind::BrowserEvicted, admit.evicted, 0);
    if (admit.id == 0) {
        ::close(fd);
        NoteBrowserLimit(server.hub, admit.refusal, peer, admit.limit);
        return 0;
    }
    Admission admission = AdmitConnection(ServerLimits(), peer);
    if (admission != Admission::Admitted) {
        // The browser place was taken above, so a refusal by the shared budget must return it, or
        // each such refusal would use up one place for good.
        ReleaseBrowser(*server.admission, admit.id);
        ::close(fd);
        LimitKind kind =
            admission == Admission::ServerFull ? LimitKind::ServerFull : LimitKind::AddressFull;
        NoteBrowserLimit(server.hub, kind, peer, ServerLimits().sessionLimit);
        return 0;
    }
    return admit.id;
}

[[noreturn]] void AcceptBrowsers(int listenFd, std::shared_ptr<const BrowserServer> server,
                                 bool tls) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, the waiting connection stays in the queue and accept4 would fail
            // again at once; the short pause keeps this loop from spinning. Other errors are
            // retried directly.
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
        // On refusal Admit has already closed fd and returned what it took, so the loop just moves
        // on.
        uint64_t place = Admit(fd, text, *server);
        if (place == 0)
            continue;
        ConfigureClientSocket(fd);
        try {
            // The address is copied into a string because text is a buffer of this loop pass,
            // which ends while the thread runs.
            std::thread(ServeAndCount, fd, std::string(text), server, tls, place).detach();
        } catch (const std::system_error&) {
            // The thread never started, so ServeAndCount will not clean up: the place, the budget
            // share and the descriptor are all returned here.
            ReleaseBrowser(*server->admission, place);
            ReleaseConnection(ServerLimits(), text);
            ::close(fd);
        }
    }
}

std::shared_ptr<ssl::context> MakeTlsContext(const TlsIdentity& identity) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    boost::system::error_code ec;
    // These flags leave TLS 1.2 and newer.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         ec);
    // The certificate goes first: OpenSSL compares a key with the certificate already loaded, so a
    // key that does not belong to it fails here and not at the first handshake. The key is skipped
    // after a failed certificate, so one check of ec covers both.
    context->use_certificate_chain_file(identity.certificateFile, ec);
    if (!ec)
        context->use_private_key_file(identity.keyFile, ssl::context::pem, ec);
    if (ec) {
        ConsoleLog("[오류] 인증서를 읽지 못했습니다: " + identity.certificateFile +
                   " (HTTPS 꺼짐)\n");
        return nullptr;
    }
    return context;
}

bool StartPort(uint16_t port, const std::shared_ptr<const BrowserServer>& server, bool tls) {
    int fd = ListenOn(port);
    if (fd < 0) {
        ConsoleLog("[오류] 브라우저 포트 바인딩 실패 (" + std::to_string(port) + ")\n");
        return false;
    }
    try {
        // From here the accept thread owns the listening socket and keeps it for the rest of the
        // process; it is closed below only when that thread cannot start.
        std::thread(AcceptBrowsers, fd, server, tls).detach();
    } catch (const std::system_error&) {
        ::close(fd);
        return false;
    }
    return true;
}

// The code of a locked lab, printed now, and the hub's way to send it to
// each presenter and to make a new one when the presenter asks.
std::shared_ptr<ViewCodes> StartViewCodes(RelayHub& hub) {
    auto codes = std::make_shared<ViewCodes>();
    // The first code is made before the hub gets the callback, so a presenter can't ask for one
    // that does not exist yet.
    RenewViewCode(*codes);
    std::lock_guard<std::mutex> lock(hub.mutex);
    // The callback shares ownership of the codes that the browser side checks against, so a
    // renewal by the presenter takes effect there too.
    hub.viewCode = [codes](bool renew) {
        if (renew)
            RenewViewCode(*codes);
        return CurrentViewCode(*codes);
    };
    return codes;
}

}  // namespace

void StartBrowserViewers(RelayHub& hub, BrowserViewerOptions options) {
    std::shared_ptr<ssl::context> tls;
    TlsIdentity identity;
    // Without a usable certificate tls stays null, and only the HTTP port is started.
    if (LoadOrCreateTlsIdentity(options.adminTlsFolder, options.stateFolder, identity)) {
        tls = MakeTlsContext(identity);
        if (tls)
            ConsoleLog("[브라우저] HTTPS 인증서 SHA-256: " + identity.fingerprint + "\n");
    }
    std::shared_ptr<ViewCodes> codes = options.locked ? StartViewCodes(hub) : nullptr;
    // The options are moved in here, so the ports are read from server->options afterwards; tls is
    // copied because it is tested again below.
    auto server = std::make_shared<const BrowserServer>(BrowserServer{
        hub, std::move(options), tls, std::make_shared<BrowserAdmission>(), std::move(codes)});
    StartPort(server->options.httpPort, server, false);
    if (tls)
        StartPort(server->options.httpsPort, server, true);
}

void StartDefaultBrowserViewers(RelayHub& hub, bool locked) {
    BrowserViewerOptions options;
    options.locked = locked;
    StartBrowserViewers(hub, std::move(options));
}
