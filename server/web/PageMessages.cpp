// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/PageMessages.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "protocol/PeerNames.h"
#include "protocol/TeacherMessages.h"
#include "relay/ClientSession.h"
#include "relay/RelayHub.h"

namespace {

constexpr auto kWriteTimeout = std::chrono::seconds(10);  // the stream protocol's send time-out

}  // namespace

std::string PageText(uint8_t type, const uint8_t* payload, size_t size) {
    if (type == static_cast<uint8_t>(MessageType::ShareIdle))
        return "idle";
    if (type == static_cast<uint8_t>(MessageType::ShareActive))
        return "active";
    if (type == static_cast<uint8_t>(MessageType::PresenterInfo))
        return PresenterJson(payload, size);
    uint8_t rule = 0;
    if (type == static_cast<uint8_t>(MessageType::ViewerRule) &&
        UnpackViewerRule(payload, size, rule))
        return (rule & kViewerRuleFullScreen) != 0 ? "fullscreen:on" : "fullscreen:off";
    return {};
}

// The names are cleaned already (no control characters), so quotes and
// backslashes are all that need escaping.
std::string PresenterJson(const uint8_t* payload, size_t size) {
    PresenterNames presenter;
    bool present = false;
    UnpackPresenterInfo(payload, size, presenter, present);
    const auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    };
    return "{\"presenter\":" + quoted(presenter.names.user) +
           ",\"machine\":" + quoted(presenter.names.machine) +
           ",\"address\":" + quoted(presenter.address) + "}";
}

void NoteHandshakeTimeout(const BrowserServer& server, const std::string& peer) {
    NoteBrowserLimit(server.hub, LimitKind::BrowserHandshakeTimeout, peer,
                     static_cast<size_t>(server.options.deadlines.handshake.count()));
}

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
