// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/PageResponse.h"

#include <boost/beast/websocket/rfc6455.hpp>
#include <string_view>

#include "web/PageAssets.h"

namespace http = boost::beast::http;

// Builds the HTTP replies for the viewer page and decides which requests may become its WebSocket.
// Replies are made by MakePageReply, so they share the same caching and content rules;
// AnswerPageRequest fills them from the built-in assets. Paths are compared through PagePath,
// which cuts the query and returns a view into the request, so the request must outlive it.
std::string_view PagePath(const PageRequest& request) {
    std::string_view target = request.target();
    return target.substr(0, target.find('?'));
}

PageReply MakePageReply(const PageRequest& request, http::status status, const std::string& type,
                        std::string body) {
    PageReply reply{status, request.version()};
    reply.set(http::field::content_type, type);
    // The browser may keep a copy but has to ask again before using it, so a page does not outlive
    // a server update.
    reply.set(http::field::cache_control, "no-cache");
    reply.set("X-Content-Type-Options", "nosniff");
    // 'wasm-unsafe-eval' lets the page compile its own WebAssembly (the
    // picture conversion in simd.js), and nothing else: no eval of script.
    reply.set("Content-Security-Policy",
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self' ws: "
              "wss:; media-src 'self' blob:; frame-ancestors 'none'");
    reply.keep_alive(request.keep_alive());
    reply.body() = std::move(body);
    // Sets the length from the body as it is now; a caller that changes the body later must set
    // the length again.
    reply.prepare_payload();
    return reply;
}

bool IsViewerSocketPath(const PageRequest& request) {
    return PagePath(request) == "/ws";
}

bool FromThisHost(const PageRequest& request) {
    auto origin = request.find(http::field::origin);
    if (origin == request.end())
        return true;  // not a browser page; nothing to protect against
    std::string_view value = origin->value();
    std::string_view host = request[http::field::host];
    size_t scheme = value.find("://");
    return !host.empty() && scheme != std::string_view::npos && value.substr(scheme + 3) == host;
}

// Browsers let any site open a WebSocket to any host, so the origin has to be checked here as well
// as the upgrade headers.
bool MayUpgrade(const PageRequest& request) {
    return boost::beast::websocket::is_upgrade(request) && FromThisHost(request);
}

PageReply AnswerPageRequest(const PageRequest& request) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        PageReply reply =
            MakePageReply(request, http::status::method_not_allowed, "text/plain", "");
        reply.set(http::field::allow, "GET, HEAD");
        return reply;
    }
    const PageAsset* asset = FindPageAsset(PagePath(request));
    if (asset == nullptr)
        return MakePageReply(request, http::status::not_found, "text/plain; charset=utf-8",
                             "not found\n");
    PageReply reply = MakePageReply(request, http::status::ok,
                                    std::string(asset->contentType) + "; charset=utf-8",
                                    std::string(asset->bytes));
    // HEAD announces the length a GET would send but carries no body, so the length is set by hand
    // after clearing.
    if (request.method() == http::verb::head) {
        reply.body().clear();
        reply.content_length(asset->bytes.size());
    }
    return reply;
}

PageReply BadUpgradeReply(const PageRequest& request) {
    PageReply reply =
        MakePageReply(request, http::status::bad_request, "text/plain", "bad upgrade\n");
    reply.keep_alive(false);
    return reply;
}
