#include "web/BrowserConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <type_traits>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "relay/ConsoleLog.h"
#include "web/PageResponse.h"
#include "web/PageWatch.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerTimeout = 10s;       // writing one answer
constexpr auto kIdleRequestTimeout = 30s;  // between requests on a kept-alive connection
constexpr auto kWriteTimeout = 10s;        // the stream protocol's send time-out
constexpr auto kClosingTimeout = 2s;       // the WebSocket opening and closing handshakes
constexpr int kMaxRequestsPerConnection = 100;
constexpr size_t kMaxRequestHeaderBytes = 8192;
constexpr size_t kMaxPageMessageBytes = 1024;  // "keyframe" and "ping" are all a page sends
constexpr size_t kMaxReportMessageBytes = 64u << 20;

// Runs one asynchronous operation on the connection's own io_context until
// it has completed; the operation's time-out lives in the stream.
template <class Start>
beast::error_code RunOne(net::io_context& io, Start start) {
    beast::error_code result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io.restart();
    io.run();
    return result;
}

// What the page is sent for each message the hub queues for it. Browsers
// never present, so ShareGranted, ShareDenied and KeyframeRequest never
// reach one; the page needs only the share state and the pictures.
std::string_view PageText(uint8_t type) {
    if (type == static_cast<uint8_t>(MessageType::ShareIdle))
        return "idle";
    if (type == static_cast<uint8_t>(MessageType::ShareActive))
        return "active";
    return {};
}

void NoteHandshakeTimeout(const BrowserServer& server, const std::string& peer) {
    NoteBrowserLimit(server.hub, LimitKind::BrowserHandshakeTimeout, peer,
                     static_cast<size_t>(server.options.deadlines.handshake.count()));
}

// The WebSocket of one browser viewer, shared by the connection's thread
// (which runs every operation on it) and the session's sender thread (which
// hands writes over and waits for them).
template <class Stream>
struct ViewerLink {
    net::io_context& io;
    websocket::stream<Stream&> socket;
    std::mutex mutex;  // guards the three flags
    std::condition_variable finished;
    bool writing = false;
    bool written = false;
    bool ended = false;  // the connection's thread runs no more operations

    ViewerLink(net::io_context& context, Stream& stream) : io(context), socket(stream) {}
};

// One unmasked server frame written straight to a plain connection's
// socket, header and body in one call: the body is the presenter's buffer
// itself. Handing each write to the connection's thread instead costs two
// thread switches per message, which with many viewers is most of the
// relay's work.
bool WriteFrameToSocket(int fd, bool binary, const void* data, size_t size) {
    uint8_t header[10];
    size_t headerSize = 0;
    header[headerSize++] = static_cast<uint8_t>(0x80 | (binary ? 0x2 : 0x1));
    if (size < 126) {
        header[headerSize++] = static_cast<uint8_t>(size);
    } else if (size < 65536) {
        header[headerSize++] = 126;
        header[headerSize++] = static_cast<uint8_t>(size >> 8);
        header[headerSize++] = static_cast<uint8_t>(size);
    } else {
        header[headerSize++] = 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            header[headerSize++] = static_cast<uint8_t>(uint64_t(size) >> shift);
    }
    iovec parts[2] = {{header, headerSize}, {const_cast<void*>(data), size}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    while (message.msg_iovlen > 0) {
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd writable{fd, POLLOUT, 0};
            if (left.count() <= 0 || ::poll(&writable, 1, static_cast<int>(left.count())) < 0)
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        for (auto done = static_cast<size_t>(sent); done > 0;) {
            size_t step = std::min(done, message.msg_iov->iov_len);
            message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + step;
            message.msg_iov->iov_len -= step;
            done -= step;
            if (message.msg_iov->iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

// The session's write: one WebSocket message per queued message, the video
// payload's own bytes as the message body (flags, width, height, H.264), so
// every browser viewer is sent the presenter's buffer itself. On a plain
// connection the sender thread writes the socket itself (the page sends
// nothing that makes the reading side write, and a page that breaks the
// protocol only garbles its own closing); over TLS, where the connection's
// state is shared, the write goes to the connection's thread.
template <class Stream>
bool WriteToPage(const std::shared_ptr<ViewerLink<Stream>>& link, int fd, uint8_t type,
                 const SharedPayload& payload) {
    bool video = type == static_cast<uint8_t>(MessageType::VideoData);
    std::string_view text = PageText(type);
    if (!video && text.empty())
        return true;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        return video ? WriteFrameToSocket(fd, true, payload->data(), payload->size())
                     : WriteFrameToSocket(fd, false, text.data(), text.size());
    }
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        if (link->ended)
            return false;
        link->writing = true;
    }
    net::post(link->io, [link, payload, video, text] {
        link->socket.binary(video);
        auto bytes = video ? net::buffer(payload->data(), payload->size())
                           : net::buffer(text.data(), text.size());
        link->socket.async_write(bytes, [link, payload](beast::error_code ec, size_t) {
            {
                std::lock_guard<std::mutex> lock(link->mutex);
                link->writing = false;
                link->written = !ec;
            }
            link->finished.notify_all();
        });
    });
    std::unique_lock<std::mutex> lock(link->mutex);
    bool done =
        link->finished.wait_for(lock, kWriteTimeout, [&] { return !link->writing || link->ended; });
    return done && !link->writing && link->written;
}

// What a page may send: "keyframe" after a decoder error, "ping" to keep
// idle proxies from closing the connection, and in tests its reports.
// False for anything else, which closes the connection.
bool HandlePageMessage(const BrowserServer& server, const std::shared_ptr<ClientSession>& session,
                       std::string_view message, bool text) {
    if (text && message == "keyframe") {
        HandleMessage(server.hub, session, static_cast<uint8_t>(MessageType::KeyframeRequest), {});
        return true;
    }
    if (text && message == "ping")
        return true;
    if (server.options.pageReport && (!text || message.substr(0, 7) == "report ")) {
        server.options.pageReport(message, !text);
        return true;
    }
    return false;
}

// Reads the page's messages piece by piece, so the watch sees a message
// that stops halfway as well as a page that sends nothing.
template <class Stream>
void ReadFromPage(const std::shared_ptr<ViewerLink<Stream>>& link,
                  const std::shared_ptr<ClientSession>& session, const BrowserServer& server,
                  const std::shared_ptr<beast::flat_buffer>& buffer,
                  const std::shared_ptr<PageWatch>& watch) {
    link->socket.async_read_some(*buffer, 0, [=, &server](beast::error_code ec, size_t) {
        if (ec) {
            StopPageWatch(*watch);
            return CloseSession(*session);
        }
        bool done = link->socket.is_message_done();
        NotePageData(watch, done);
        if (done) {
            auto data = buffer->cdata();
            std::string_view message(static_cast<const char*>(data.data()), data.size());
            if (!HandlePageMessage(server, session, message, link->socket.got_text())) {
                StopPageWatch(*watch);
                return CloseSession(*session);
            }
            buffer->consume(buffer->size());
        }
        ReadFromPage(link, session, server, buffer, watch);
    });
}

// The viewer session over an accepted WebSocket upgrade: the same queues,
// greeting, keyframe gate and overflow rule as a stream protocol viewer.
template <class Stream>
void RunViewer(net::io_context& io, Stream& stream, const PageRequest& request, int fd,
               const std::string& peer, const BrowserServer& server) {
    auto link = std::make_shared<ViewerLink<Stream>>(io, stream);
    // The request has been read already; accepting only writes the answer.
    // The same limit bounds a closing handshake after a page broke the
    // protocol, so a peer that never answers it cannot hold the session.
    link->socket.set_option(
        websocket::stream_base::timeout{kClosingTimeout, websocket::stream_base::none(), false});
    link->socket.read_message_max(server.options.pageReport ? kMaxReportMessageBytes
                                                            : kMaxPageMessageBytes);
    link->socket.auto_fragment(false);
    if (RunOne(io, [&](auto handler) { link->socket.async_accept(request, handler); }))
        return;

    auto session = CreateSession(fd, peer);
    session->writeMessage = [link, fd](uint8_t type, const SharedPayload& payload) {
        return WriteToPage(link, fd, type, payload);
    };
    ConsoleLog("[접속] " + peer + "\n");
    std::thread sender;
    try {
        sender = std::thread(SenderThread, session);
    } catch (const std::system_error&) {
        CloseSession(*session);
    }
    if (sender.joinable()) {
        RegisterSession(server.hub, session);
        auto watch = std::make_shared<PageWatch>(
            io, server.options.deadlines, [&server, session, peer](LimitKind kind) {
                auto seconds = kind == LimitKind::BrowserPageIdle
                                   ? server.options.deadlines.pageIdle.count()
                                   : server.options.deadlines.stalledMessage.count();
                NoteBrowserLimit(server.hub, kind, peer, static_cast<size_t>(seconds));
                CloseSession(*session);
            });
        StartPageWatch(watch);
        ReadFromPage(link, session, server, std::make_shared<beast::flat_buffer>(), watch);
        io.restart();
        io.run();
    }
    // The same end as any session; the page cannot present, so no share ends.
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->ended = true;
    }
    link->finished.notify_all();
    CloseSession(*session);
    UnregisterSession(server.hub, session);
    if (sender.joinable())
        sender.join();
    io.restart();
    io.run();  // lets a write handed over at the very end fail and let go of the link
    ConsoleLog("[종료] " + peer + "\n");
}

// Page requests until the upgrade; then the viewer. The first request ends
// by the connection's handshake deadline.
template <class Stream>
void ServeRequests(net::io_context& io, Stream& stream, int fd, const std::string& peer,
                   const BrowserServer& server, uint64_t place,
                   std::chrono::steady_clock::time_point deadline) {
    beast::flat_buffer buffer;
    for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(kMaxRequestHeaderBytes);
        if (served == 0) {
            beast::get_lowest_layer(stream).expires_at(deadline);
        } else {
            beast::get_lowest_layer(stream).expires_after(kIdleRequestTimeout);
        }
        auto ec =
            RunOne(io, [&](auto handler) { http::async_read(stream, buffer, parser, handler); });
        // A kept-alive connection may idle; a request must not stall.
        if (ec == beast::error::timeout && (served == 0 || parser.got_some()))
            NoteHandshakeTimeout(server, peer);
        if (ec)
            return;
        PageRequest request = parser.release();
        if (IsViewerSocketPath(request) && MayUpgrade(request)) {
            beast::get_lowest_layer(stream).expires_never();
            if (!AdmitBrowserPage(*server.admission, place))
                return NoteBrowserLimit(server.hub, LimitKind::BrowserPages, peer,
                                        kMaxBrowserPagesPerAddress);
            return RunViewer(io, stream, request, fd, peer, server);
        }
        PageReply reply =
            IsViewerSocketPath(request) ? BadUpgradeReply(request) : AnswerPageRequest(request);
        beast::get_lowest_layer(stream).expires_after(kAnswerTimeout);
        if (RunOne(io, [&](auto handler) { http::async_write(stream, reply, handler); }) ||
            !reply.keep_alive())
            return;
    }
}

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
