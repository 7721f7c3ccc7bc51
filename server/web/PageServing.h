// SPDX-License-Identifier: GPL-3.0-or-later
// Serving one browser connection over a stream of either kind (plain TCP
// or TLS): page requests until the upgrade, then the viewer session. The
// templates are instantiated once per stream kind in files of their own
// (PageRequests*.cpp, PageViewer*.cpp, PageRead*.cpp, PageWrite.cpp), so the WebSocket library's
// heavy instantiations compile side by side.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "relay/ConsoleLog.h"
#include "web/BrowserConnection.h"
#include "web/LockedPages.h"
#include "web/PageMessages.h"
#include "web/PageResponse.h"
#include "web/PageWatch.h"

namespace page_serving {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using namespace std::chrono_literals;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

inline constexpr auto kAnswerTimeout = 10s;       // writing one answer
inline constexpr auto kIdleRequestTimeout = 30s;  // between requests on a kept-alive connection
inline constexpr auto kWriteTimeout = 10s;        // the stream protocol's send time-out
inline constexpr auto kClosingTimeout = 2s;       // the WebSocket opening and closing handshakes
inline constexpr int kMaxRequestsPerConnection = 100;
inline constexpr size_t kMaxRequestHeaderBytes = 8192;
inline constexpr size_t kMaxPageMessageBytes = 1024;  // "keyframe" and "ping" are all a page sends
inline constexpr size_t kMaxReportMessageBytes = 64u << 20;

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
    std::string text = video || !payload ? PageText(type, nullptr, 0)
                                         : PageText(type, payload->data(), payload->size());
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
    // The text lives until the write completes, beyond the posted function.
    auto body = std::make_shared<const std::string>(std::move(text));
    net::post(link->io, [link, payload, video, body] {
        link->socket.binary(video);
        auto bytes = video ? net::buffer(payload->data(), payload->size())
                           : net::buffer(body->data(), body->size());
        link->socket.async_write(bytes, [link, payload, body](beast::error_code ec, size_t) {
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
    session->browser = true;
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

// Reads one request into request. Of a body, only a code request's in a
// locked lab is read (into code); any other ends the connection, as no page
// sends one. headerOnly: the plain port of a locked lab, which answers every
// request alike. begun: some of the request arrived.
template <class Stream>
beast::error_code ReadRequest(net::io_context& io, Stream& stream, beast::flat_buffer& buffer,
                              bool headerOnly, bool withCode, PageRequest& request,
                              std::string& code, bool& begun) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kMaxRequestHeaderBytes);
    auto ec =
        RunOne(io, [&](auto handler) { http::async_read_header(stream, buffer, parser, handler); });
    begun = parser.got_some();
    if (ec || parser.is_done() || headerOnly) {
        if (!ec)
            request = parser.release();
        return ec;
    }
    if (!withCode || !IsViewCodeRequest(parser.get())) {
        ec = RunOne(io, [&](auto handler) { http::async_read(stream, buffer, parser, handler); });
        if (!ec)
            request = parser.release();
        return ec;
    }
    request = parser.get();
    http::request_parser<http::string_body> whole(std::move(parser));
    whole.body_limit(kMaxViewCodeBodyBytes);
    ec = RunOne(io, [&](auto handler) { http::async_read(stream, buffer, whole, handler); });
    if (!ec)
        code = whole.get().body();
    return ec;
}

// The viewer, when the request may open it: in a locked lab only with a
// good token, which counts the page until it ends. False, with the answer in
// reply, when it may not.
template <class Stream>
bool ServeViewer(net::io_context& io, Stream& stream, const PageRequest& request, int fd,
                 const std::string& peer, const BrowserServer& server, uint64_t place,
                 PageReply& reply) {
    std::string_view token = ViewTokenOf(request);
    if (server.codes && !TakeViewToken(*server.codes, peer, token, HubNow(server.hub))) {
        reply = NoTokenReply(request);
        return false;
    }
    beast::get_lowest_layer(stream).expires_never();
    if (!AdmitBrowserPage(*server.admission, place)) {
        NoteBrowserLimit(server.hub, LimitKind::BrowserPages, peer, kMaxBrowserPagesPerAddress);
    } else {
        RunViewer(io, stream, request, fd, peer, server);
    }
    if (server.codes)
        ReleaseViewToken(*server.codes, peer, token, HubNow(server.hub));
    return true;
}

// Page requests until the upgrade; then the viewer. The first request ends
// by the connection's handshake deadline. The plain port of a locked lab
// answers its first request with the way to the HTTPS port.
template <class Stream>
void ServeRequests(net::io_context& io, Stream& stream, int fd, const std::string& peer,
                   const BrowserServer& server, uint64_t place,
                   std::chrono::steady_clock::time_point deadline) {
    constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
    const bool locked = server.codes != nullptr;
    beast::flat_buffer buffer;
    for (int served = 0; served < kMaxRequestsPerConnection; ++served) {
        if (served == 0) {
            beast::get_lowest_layer(stream).expires_at(deadline);
        } else {
            beast::get_lowest_layer(stream).expires_after(kIdleRequestTimeout);
        }
        PageRequest request;
        std::string code;
        bool begun = false;
        auto ec =
            ReadRequest(io, stream, buffer, locked && !kTls, locked && kTls, request, code, begun);
        // A kept-alive connection may idle; a request must not stall.
        if (ec == beast::error::timeout && (served == 0 || begun))
            NoteHandshakeTimeout(server, peer);
        if (ec)
            return;
        PageReply reply;
        if (locked && !kTls) {
            reply = RedirectToHttps(request, server.options.httpsPort, LocalAddressOf(fd));
        } else if (IsViewerSocketPath(request) && MayUpgrade(request)) {
            if (ServeViewer(io, stream, request, fd, peer, server, place, reply))
                return;
        } else if (IsViewerSocketPath(request)) {
            reply = BadUpgradeReply(request);
        } else {
            reply = locked ? AnswerLockedRequest(server, peer, request, code)
                           : AnswerPageRequest(request);
        }
        beast::get_lowest_layer(stream).expires_after(kAnswerTimeout);
        if (RunOne(io, [&](auto handler) { http::async_write(stream, reply, handler); }) ||
            !reply.keep_alive())
            return;
    }
}

extern template bool WriteToPage<PlainStream>(const std::shared_ptr<ViewerLink<PlainStream>>&, int,
                                              uint8_t, const SharedPayload&);
extern template bool WriteToPage<TlsStream>(const std::shared_ptr<ViewerLink<TlsStream>>&, int,
                                            uint8_t, const SharedPayload&);
extern template void ReadFromPage<PlainStream>(const std::shared_ptr<ViewerLink<PlainStream>>&,
                                               const std::shared_ptr<ClientSession>&,
                                               const BrowserServer&,
                                               const std::shared_ptr<beast::flat_buffer>&,
                                               const std::shared_ptr<PageWatch>&);
extern template void ReadFromPage<TlsStream>(const std::shared_ptr<ViewerLink<TlsStream>>&,
                                             const std::shared_ptr<ClientSession>&,
                                             const BrowserServer&,
                                             const std::shared_ptr<beast::flat_buffer>&,
                                             const std::shared_ptr<PageWatch>&);
extern template void RunViewer<PlainStream>(net::io_context&, PlainStream&, const PageRequest&, int,
                                            const std::string&, const BrowserServer&);
extern template void RunViewer<TlsStream>(net::io_context&, TlsStream&, const PageRequest&, int,
                                          const std::string&, const BrowserServer&);
extern template void ServeRequests<PlainStream>(net::io_context&, PlainStream&, int,
                                                const std::string&, const BrowserServer&, uint64_t,
                                                std::chrono::steady_clock::time_point);
extern template void ServeRequests<TlsStream>(net::io_context&, TlsStream&, int, const std::string&,
                                              const BrowserServer&, uint64_t,
                                              std::chrono::steady_clock::time_point);

}  // namespace page_serving
