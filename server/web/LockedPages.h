// SPDX-License-Identifier: GPL-3.0-or-later
// The browser ports in a locked lab: the plain port only sends browsers to
// the HTTPS one; there the page asks for the viewing code, trades it for a
// token (a cookie only the WebSocket's path is sent), and the WebSocket
// opens only with a good token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/BrowserConnection.h"
#include "web/PageResponse.h"
#include "web/ViewCodes.h"

// The code is all a code request carries.
constexpr size_t kMaxViewCodeBodyBytes = 64;
constexpr char kViewTokenCookie[] = "vantrel_view";

// POST /code, the page's code form.
bool IsViewCodeRequest(const PageRequest& request);

// The answer to every request on the plain port: 302 to the HTTPS port on
// the host the browser asked for (its Host header, when it is a plain host
// name or address), else on localAddress; the connection then closes.
PageReply RedirectToHttps(const PageRequest& request, uint16_t httpsPort,
                          const std::string& localAddress);

// The page's files as AnswerPageRequest gives them, the page marked as the
// page of a locked lab, which asks for the code first.
PageReply AnswerLockedPageRequest(const PageRequest& request);

// Any request on the HTTPS port of a locked lab but the upgrade: the page,
// marked locked, and the answer to a code typed on it (code: the request's
// body), each wrong code counted against peer.
PageReply AnswerLockedRequest(const BrowserServer& server, const std::string& peer,
                              const PageRequest& request, const std::string& code);

// The answer to a code: 200 with the token's cookie, 403 for a wrong code,
// 429 with Retry-After while the address is refused, 503 without a token.
PageReply ViewCodeReply(const PageRequest& request, const ViewCodeAnswer& answer);

// 403 for an upgrade without a good token; the connection then closes.
PageReply NoTokenReply(const PageRequest& request);

// The token the request's cookie carries, or empty.
std::string_view ViewTokenOf(const PageRequest& request);

// The connection's own address, dotted, for a request without a usable host.
std::string LocalAddressOf(int fd);
