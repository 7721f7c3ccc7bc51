// SPDX-License-Identifier: GPL-3.0-or-later
// Answers to the plain HTTP requests of a browser.
#pragma once

#include <boost/beast/http.hpp>
#include <string>
#include <string_view>

using PageRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using PageReply = boost::beast::http::response<boost::beast::http::string_body>;

// The request's path, without the query.
std::string_view PagePath(const PageRequest& request);

// True for the viewer WebSocket's path.
bool IsViewerSocketPath(const PageRequest& request);

// True when the request's Origin, if the browser sent one, names this same
// host: not a request another site's page made in a visitor's browser.
bool FromThisHost(const PageRequest& request);

// True when the request may become the viewer WebSocket: an upgrade whose
// Origin, when the browser sent one, names this same host. Pages of other
// sites are kept from opening the stream in a visitor's browser.
bool MayUpgrade(const PageRequest& request);

// The page's files for GET and HEAD, else 404 or 405.
PageReply AnswerPageRequest(const PageRequest& request);

// An answer of status with the page's usual headers.
PageReply MakePageReply(const PageRequest& request, boost::beast::http::status status,
                        const std::string& type, std::string body);

// 400 for a WebSocket path request that is not a proper upgrade.
PageReply BadUpgradeReply(const PageRequest& request);
