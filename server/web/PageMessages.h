// SPDX-License-Identifier: GPL-3.0-or-later
// What passes between a viewer page and its session beside the WebSocket
// library: the texts a page is sent, the messages it may send, and the frame
// a plain connection's sender thread writes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "web/BrowserConnection.h"

struct ClientSession;

// What the page is sent for each message the hub queues for it. Browsers
// never present, so ShareGranted, ShareDenied and KeyframeRequest never
// reach one; the page needs only the share state, who presents (a JSON
// object, PresenterJson), whether the teacher holds every viewer in full
// screen ("fullscreen:on", "fullscreen:off") and the pictures. Empty:
// nothing is sent.
std::string PageText(uint8_t type, const uint8_t* payload, size_t size);

// PresenterInfo for the page: {"presenter":"김선생","machine":"PC-01",
// "address":"10.0.0.5"}, every field "" when nobody presents.
std::string PresenterJson(const uint8_t* payload, size_t size);

// What a page may send: "keyframe" after a decoder error, "ping" to keep
// idle proxies from closing the connection, and in tests its reports.
// False for anything else, which closes the connection.
bool HandlePageMessage(const BrowserServer& server, const std::shared_ptr<ClientSession>& session,
                       std::string_view message, bool text);

// One unmasked server frame written straight to a plain connection's
// socket, header and body in one call: the body is the presenter's buffer
// itself. Handing each write to the connection's thread instead costs two
// thread switches per message, which with many viewers is most of the
// relay's work.
bool WriteFrameToSocket(int fd, bool binary, const void* data, size_t size);

// Notes a connection that did not finish its first request in time.
void NoteHandshakeTimeout(const BrowserServer& server, const std::string& peer);
