// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/LockedPages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>

#include "web/BrowserAdmission.h"
#include "web/PageAssets.h"

namespace http = boost::beast::http;

namespace {

// Answers browser requests while the lab is locked. The plain port's reply is a redirect built
// from a checked host name. On the HTTPS side AnswerLockedRequest sends a posted code through the
// origin check and CheckViewCode to ViewCodeReply, and gives other requests the ordinary page
// files, with the page itself marked as locked. ViewTokenOf later reads back the cookie that
// ViewCodeReply set. No state is kept here: codes and wrong tries live in the server's ViewCodes.
constexpr size_t kMaxHostBytes = 253;
// Must match the page's opening tag byte for byte, since it is found by a plain text search;
// without a match the page goes out unmarked.
constexpr std::string_view kPageStart = "<html lang=\"ko\">";
constexpr std::string_view kLockedPageStart = "<html lang=\"ko\" data-locked=\"\">";

bool AllOf(std::string_view text, bool (*allowed)(char)) {
    for (char c : text) {
        if (!allowed(c))
            return false;
    }
    // An empty text would pass the loop, so it is refused here; that rules out an empty Host and
    // "[]".
    return !text.empty();
}

bool HostNameChar(char c) {
    // The cast matters: isalnum is undefined for negative values, which a char above 127 can have.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
}

// The dot admits addresses with an IPv4 tail, such as ::ffff:10.0.0.5.
bool Ipv6Char(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

// The host of a Host header, without its port, when it is a host name, an
// IPv4 address or a bracketed IPv6 address; else empty. Nothing else may
// reach the Location header or the page.
std::string SaneHost(std::string_view host) {
    std::string_view name;
    // A bracketed address has colons of its own, so it is cut at the bracket and not at the first
    // colon: "[::1]:8443" gives "[::1]", and "lab.local:8443" gives "lab.local".
    if (!host.empty() && host.front() == '[') {
        size_t end = host.find(']');
        if (end == std::string_view::npos || !AllOf(host.substr(1, end - 1), Ipv6Char))
            return {};
        name = host.substr(0, end + 1);
    } else {
        name = host.substr(0, host.find(':'));
        if (!AllOf(name, HostNameChar))
            return {};
    }
    return name.size() <= kMaxHostBytes ? std::string(name) : std::string();
}

PageReply Closing(PageReply reply) {
    reply.keep_alive(false);
    return reply;
}

}  // namespace

// PagePath drops a query before the comparison. A GET of /code is not a code request and is looked
// up like any page file.
bool IsViewCodeRequest(const PageRequest& request) {
    return request.method() == http::verb::post && PagePath(request) == "/code";
}

PageReply RedirectToHttps(const PageRequest& request, uint16_t httpsPort,
                          const std::string& localAddress) {
    std::string host = SaneHost(request[http::field::host]);
    std::string url =
        "https://" + (host.empty() ? localAddress : host) + ":" + std::to_string(httpsPort) + "/";
    std::string body =
        "<!doctype html>\n<meta charset=\"utf-8\">\n<title>실습실 화면 공유</title>\n"
        "<p>보안 연결(HTTPS)로 이동합니다 / This lab is viewed over HTTPS: <a href=\"" +
        url + "\">" + url + "</a></p>\n";
    PageReply reply =
        MakePageReply(request, http::status::found, "text/html; charset=utf-8", std::move(body));
    reply.set(http::field::location, url);
    return Closing(std::move(reply));
}

PageReply AnswerLockedPageRequest(const PageRequest& request) {
    PageReply reply = AnswerPageRequest(request);
    std::string_view path = PagePath(request);
    // Scripts, other files and error replies pass unchanged; only the page itself carries the
    // mark.
    if (reply.result() != http::status::ok || (path != "/" && path != "/index.html"))
        return reply;
    const size_t longer = kLockedPageStart.size() - kPageStart.size();
    // A HEAD reply has no body to edit, so its length is worked out to equal that of the marked
    // page: the file's size plus 31 - 16 = 15 bytes. The asset can't be null here, as the status
    // was 200.
    if (request.method() == http::verb::head) {
        reply.content_length(FindPageAsset(path)->bytes.size() + longer);
        return reply;
    }
    size_t at = reply.body().find(kPageStart);
    if (at != std::string::npos) {
        reply.body().replace(at, kPageStart.size(), kLockedPageStart);
        // The length header was set for the shorter, unmarked body and has to be computed again.
        reply.prepare_payload();
    }
    return reply;
}

PageReply AnswerLockedRequest(const BrowserServer& server, const std::string& peer,
                              const PageRequest& request, const std::string& code) {
    if (!IsViewCodeRequest(request))
        return AnswerLockedPageRequest(request);
    // Checked before the code is, so a post from another site's page can't use up this address's
    // tries.
    if (!FromThisHost(request))
        return Closing(MakePageReply(request, http::status::forbidden, "text/plain", ""));
    // Needs server.codes, which is null in an open lab, so this may only be called for a locked
    // one.
    ViewCodeAnswer answer = CheckViewCode(*server.codes, peer, code, HubNow(server.hub));
    if (answer.limitReached || answer.result == ViewCodeResult::Refused)
        NoteBrowserLimit(server.hub, LimitKind::BrowserWrongCodes, peer, kMaxWrongViewCodes);
    return ViewCodeReply(request, answer);
}

PageReply ViewCodeReply(const PageRequest& request, const ViewCodeAnswer& answer) {
    const char* kText = "text/plain; charset=utf-8";
    switch (answer.result) {
        case ViewCodeResult::Right: {
            PageReply reply = MakePageReply(request, http::status::ok, kText, "ok\n");
            // The cookie has no expiry, so it lasts for the browser session. HttpOnly keeps it
            // from the page's scripts, and Secure keeps it off the plain port.
            reply.set(http::field::set_cookie, std::string(kViewTokenCookie) + "=" + answer.token +
                                                   "; Path=/ws; HttpOnly; Secure; SameSite=Strict");
            return reply;
        }
        case ViewCodeResult::Wrong:
            return MakePageReply(request, http::status::forbidden, kText, "wrong code\n");
        case ViewCodeResult::Refused: {
            PageReply reply =
                MakePageReply(request, http::status::too_many_requests, kText, "too many codes\n");
            // Rounded up so the browser is not told to return too early: 1.5 s gives 2. Zero or
            // less is sent as 1.
            int64_t seconds = (answer.retryAfterNs + 999'999'999) / 1'000'000'000;
            reply.set(http::field::retry_after, std::to_string(seconds > 0 ? seconds : 1));
            return reply;
        }
        case ViewCodeResult::NoTokens:
            break;
    }
    return MakePageReply(request, http::status::service_unavailable, kText, "try again\n");
}

PageReply NoTokenReply(const PageRequest& request) {
    return Closing(MakePageReply(request, http::status::forbidden, "text/plain; charset=utf-8",
                                 "viewing code needed\n"));
}

// The result points into the request's own header, so it is valid only as long as the request is.
// With several cookies of this name the first one wins.
std::string_view ViewTokenOf(const PageRequest& request) {
    std::string_view cookies = request[http::field::cookie];
    const std::string_view name = kViewTokenCookie;
    while (!cookies.empty()) {
        size_t end = cookies.find(';');
        std::string_view pair = cookies.substr(0, end);
        cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        // The '=' right after the name is required, so "vantrel_viewer=x" does not match; the size
        // test makes sure that character exists.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
    }
    return {};
}

std::string LocalAddressOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    char text[INET_ADDRSTRLEN] = {};
    // The listener is bound to all addresses, but an accepted socket reports the one the browser
    // reached. A failure falls back to loopback.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr)
        return "127.0.0.1";
    return text;
}
