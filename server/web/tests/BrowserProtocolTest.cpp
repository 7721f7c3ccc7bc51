// SPDX-License-Identifier: GPL-3.0-or-later
// The browser ports byte by byte, without a browser: what a page is sent,
// what closes a connection, and that a stalled browser slows nobody else.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../../tests/TestSockets.h"
#include "BrowserTestSupport.h"
#include "protocol/TeacherMessages.h"
#include "relay/ConnectionLimits.h"
#include "relay/TeacherHub.h"
#include "web/PageAssets.h"

namespace {

using namespace std::chrono_literals;

using ProtocolTest = BrowserPortsTest;

// Reads text frames until one other than "idle" (a share that ended just
// before this viewer joined may still send it one); that frame's text.
std::string NextStateAfterIdle(int fd) {
    for (;;) {
        std::string header = ReadBytes(fd, 2);
        if (header.size() != 2 || header[0] != '\x81')
            return "<" + header + ">";
        std::string text = ReadBytes(fd, static_cast<uint8_t>(header[1]));
        if (text != "idle" && text.rfind("{\"presenter\"", 0) != 0)
            return text;
    }
}

// One short text frame as the server writes it.
std::string TextFrame(const std::string& text) {
    return std::string("\x81") + static_cast<char>(text.size()) + text;
}

std::string PresenterText(const std::string& address) {
    return "{\"presenter\":\"\",\"machine\":\"\",\"address\":\"" + address + "\"}";
}

TEST_F(ProtocolTest, ServesThePageAndNothingElse) {
    std::string page = PlainRequest("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("<title>실습실 화면 공유</title>"), std::string::npos);
    std::string script =
        PlainRequest("GET /viewer.js?x=1 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_NE(script.find("VideoDecoder"), std::string::npos);
    EXPECT_EQ(PlainRequest("GET /secret HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                  .rfind("HTTP/1.1 404", 0),
              0u);
    EXPECT_EQ(
        PlainRequest("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            .rfind("HTTP/1.1 405", 0),
        0u);
}

// HEAD answers with the page's headers and no body, so the next request on
// the same connection is read from the right place; other methods are
// refused with the two the page allows.
TEST_F(ProtocolTest, HeadAndOtherMethods) {
    const PageAsset* page = FindPageAsset("/");
    ASSERT_NE(page, nullptr);
    std::string both = PlainRequest(
        "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /viewer.css HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(both.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << both;
    size_t headEnd = both.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    std::string head = both.substr(0, headEnd);
    EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(page->bytes.size())), std::string::npos)
        << head;
    std::string next = both.substr(headEnd + 4);
    EXPECT_EQ(next.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "the HEAD answer carried a body";
    EXPECT_NE(next.find("Content-Type: text/css"), std::string::npos);

    for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH", "CONNECT", "TRACE"}) {
        SCOPED_TRACE(method);
        std::string answer = PlainRequest(std::string(method) +
                                          " / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n"
                                          "Connection: close\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u) << answer;
        EXPECT_NE(answer.find("Allow: GET, HEAD\r\n"), std::string::npos) << answer;
    }
    // Not an upgrade, whatever the method: refused and never a viewer.
    EXPECT_EQ(PlainRequest("HEAD /ws HTTP/1.1\r\nHost: a\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
    EXPECT_EQ(PlainRequest("POST /ws HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n")
                  .rfind("HTTP/1.1 400", 0),
              0u);
}

// An open lab has no viewing code: its presenter is sent none, even when it
// asks, and a code request is a method the page does not allow.
TEST_F(ProtocolTest, AnOpenLabHasNoViewingCode) {
    Presenter presenter;
    ASSERT_TRUE(presenter.Share());
    ASSERT_TRUE(SendMessage(presenter.fd, MessageType::ViewCodeRenew));
    for (auto message = ReadMessage(presenter.fd, 500ms); message;
         message = ReadMessage(presenter.fd, 500ms))
        EXPECT_NE(message->type, uint8_t(MessageType::ViewCode));
    EXPECT_EQ(
        PlainRequest(
            "POST /code HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            .rfind("HTTP/1.1 405", 0),
        0u);
    presenter.Stop();
}

TEST_F(ProtocolTest, AViewerIsGreetedWithTheShareState) {
    size_t before = RegisteredSessions(server->hub);
    RawSocket viewer;
    ASSERT_TRUE(viewer.Connect(kHttpViewerPort));
    ASSERT_TRUE(viewer.Upgrade(UpgradeRequest("Origin: http://127.0.0.1:9522\r\n")));
    EXPECT_EQ(ReadBytes(viewer.fd, 6), std::string("\x81\x04idle", 6));
    // Who presents follows the state: nobody, then the presenter, which
    // says no names here, by its address.
    const std::string nobody = TextFrame(PresenterText(""));
    EXPECT_EQ(ReadBytes(viewer.fd, nobody.size()), nobody);
    EXPECT_TRUE(SessionsBecome(before + 1));

    Presenter presenter;
    ASSERT_TRUE(presenter.Share());
    EXPECT_EQ(ReadBytes(viewer.fd, 8), std::string("\x81\x06"
                                                   "active",
                                                   8));
    const std::string named = TextFrame(PresenterText("127.0.0.2"));  // Presenter::Share's source
    EXPECT_EQ(ReadBytes(viewer.fd, named.size()), named);
    // Video goes out as the payload itself: flags, width, height, H.264.
    std::vector<uint8_t> unit = VideoPayload(true, 7, 300);
    ASSERT_TRUE(presenter.Send(unit));
    std::string frame = ReadBytes(viewer.fd, 4 + unit.size());
    ASSERT_EQ(frame.size(), 4 + unit.size());
    EXPECT_EQ(frame.substr(0, 4), std::string("\x82\x7e\x01\x31", 4));  // binary, 305 bytes
    EXPECT_EQ(frame.substr(4), std::string(unit.begin(), unit.end()));

    // Its keyframe requests reach the presenter, limited like any viewer's.
    ASSERT_TRUE(viewer.SendText("keyframe"));
    ASSERT_TRUE(viewer.SendText("ping"));
    ASSERT_TRUE(viewer.SendText("keyframe"));
    EXPECT_EQ(presenter.CountKeyframeRequests(300ms), 1);
    presenter.Stop();
    EXPECT_EQ(ReadBytes(viewer.fd, 6), std::string("\x81\x04idle", 6));
    EXPECT_EQ(ReadBytes(viewer.fd, nobody.size()), nobody);
}

// A teacher's full-screen rule reaches pages as a text: at once to a page
// that watches, after the greeting to one that comes while it holds, and
// its release. The teacher is a session of the hub without a connection.
TEST_F(ProtocolTest, PagesAreToldTheTeachersFullScreenRule) {
    auto teacher = CreateSession(-1, "127.0.0.50");
    teacher->locked = true;
    RegisterSession(server->hub, teacher);
    {
        std::lock_guard<std::mutex> lock(server->hub.mutex);
        LogInTeacher(server->hub, teacher);
    }
    auto command = [&](TeacherCommandCode code) {
        const auto payload = PackTeacherCommand({static_cast<uint8_t>(code), 0});
        HandleTeacherCommand(server->hub, teacher, PayloadBytes(payload.begin(), payload.end()));
    };
    const std::string on = TextFrame("fullscreen:on"), off = TextFrame("fullscreen:off");
    const std::string nobody = TextFrame(PresenterText(""));
    RawSocket watching;
    ASSERT_TRUE(watching.Connect(kHttpViewerPort));
    ASSERT_TRUE(watching.Upgrade(UpgradeRequest("Origin: http://127.0.0.1:9522\r\n")));
    EXPECT_EQ(ReadBytes(watching.fd, 6), std::string("\x81\x04idle", 6));
    EXPECT_EQ(ReadBytes(watching.fd, nobody.size()), nobody);
    command(TeacherCommandCode::FullScreen);
    EXPECT_EQ(ReadBytes(watching.fd, on.size()), on);

    RawSocket joining;
    ASSERT_TRUE(joining.Connect(kHttpViewerPort));
    ASSERT_TRUE(joining.Upgrade(UpgradeRequest("Origin: http://127.0.0.1:9522\r\n")));
    EXPECT_EQ(ReadBytes(joining.fd, 6), std::string("\x81\x04idle", 6));
    EXPECT_EQ(ReadBytes(joining.fd, nobody.size()), nobody);
    EXPECT_EQ(ReadBytes(joining.fd, on.size()), on);

    command(TeacherCommandCode::Release);
    EXPECT_EQ(ReadBytes(watching.fd, off.size()), off);
    EXPECT_EQ(ReadBytes(joining.fd, off.size()), off);
    CloseSession(*teacher);
    UnregisterSession(server->hub, teacher);
}

// Each case closes its own connection, and none of them disturbs the
// viewer that behaves.
TEST_F(ProtocolTest, BadInputClosesThatConnectionOnly) {
    RawSocket healthy;
    ASSERT_TRUE(healthy.Connect(kHttpViewerPort));
    ASSERT_TRUE(healthy.Upgrade(UpgradeRequest()));
    ASSERT_EQ(ReadBytes(healthy.fd, 6), std::string("\x81\x04idle", 6));
    ASSERT_TRUE(SessionsBecome(1));

    struct Case {
        const char* name;
        std::string request;         // sent first
        bool upgraded;               // the request is a proper upgrade
        std::vector<uint8_t> frame;  // then this frame
        uint8_t opcode;
    };
    std::vector<uint8_t> big(2000, 'k');
    const Case cases[] = {
        {"not HTTP", std::string("\x16\x03\x01garbage\r\n\r\n"), false, {}, 0},
        {"no key",
         "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n",
         false,
         {},
         0},
        {"wrong version",
         "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
         false,
         {},
         0},
        {"another site's page", UpgradeRequest("Origin: http://evil.example\r\n"), false, {}, 0},
        {"huge header",
         "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
         false,
         {},
         0},
        {"oversized text", UpgradeRequest(), true, big, 0x1},
        {"binary", UpgradeRequest(), true, {1, 2, 3}, 0x2},
        {"unknown text", UpgradeRequest(), true, {'s', 'h', 'a', 'r', 'e'}, 0x1},
        {"reserved opcode", UpgradeRequest(), true, {0}, 0x3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket bad;
        ASSERT_TRUE(bad.Connect(kHttpViewerPort));
        if (c.upgraded) {
            ASSERT_TRUE(bad.Upgrade(c.request));
            ASSERT_TRUE(bad.SendFrame(c.opcode, c.frame));
        } else {
            ::send(bad.fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
        }
        EXPECT_TRUE(bad.ClosedByServer());
        ::close(bad.fd);
        bad.fd = -1;
        EXPECT_TRUE(SessionsBecome(1)) << "only the healthy viewer stays registered";
    }
    // An unmasked frame, as no browser may send.
    RawSocket unmasked;
    ASSERT_TRUE(unmasked.Connect(kHttpViewerPort));
    ASSERT_TRUE(unmasked.Upgrade(UpgradeRequest()));
    ::send(unmasked.fd, "\x81\x04ping", 6, MSG_NOSIGNAL);
    EXPECT_TRUE(unmasked.ClosedByServer());

    Presenter presenter;
    ASSERT_TRUE(presenter.Share());
    EXPECT_EQ(NextStateAfterIdle(healthy.fd), "active");
    presenter.Stop();
}

// A browser that stops reading fills its socket and then its queue; the
// stream protocol viewer beside it keeps receiving every unit on time.
TEST_F(ProtocolTest, StalledBrowserDoesNotSlowAClientViewer) {
    RawSocket stalled;
    ASSERT_TRUE(stalled.Connect(kHttpViewerPort, 4096));
    ASSERT_TRUE(stalled.Upgrade(UpgradeRequest()));
    int client = ConnectLoopback(kTcpPort);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(ReadMessage(client));  // ShareIdle
    Presenter presenter;
    ASSERT_TRUE(presenter.Share());
    ASSERT_TRUE(ReadMessage(client));  // ShareActive

    constexpr int kUnits = 120;  // 4 s at 30 a second, 250 kB each: far beyond any socket buffer
    std::thread reader([&] {
        for (int i = 0; i < kUnits; ++i) {
            auto message = ReadMessage(client, 2000ms);
            ASSERT_TRUE(message) << "unit " << i << " did not arrive within 2 s";
            ASSERT_EQ(message->type, uint8_t(MessageType::VideoData));
            EXPECT_EQ(VideoSequence(message->payload), uint32_t(i));
        }
    });
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kUnits; ++i) {
        ASSERT_TRUE(presenter.Send(VideoPayload(i % 30 == 0, uint32_t(i), 250000)));
        std::this_thread::sleep_until(started + i * 33ms);
    }
    reader.join();
    // Each unit's own 2 s bound is the real check; a relay held up by the
    // stalled browser would wait out its 10 s send time-out per unit, far
    // beyond this bound, which leaves room for a busy sanitizer build.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ::close(client);
}

// A page that stops reading while its connection stays open: its queue
// fills and overflows, each overflow asks the presenter for a keyframe
// (never more than once for each keyframe it was given since), and the
// write time-out of 10 s ends the connection and frees the session.
TEST_F(ProtocolTest, StalledPageIsDroppedAtItsWriteTimeOut) {
    Presenter presenter;
    ASSERT_TRUE(presenter.Share());
    ASSERT_TRUE(SessionsBecome(1)) << "the connections of the tests before are still open";
    RawSocket stalled;
    ASSERT_TRUE(stalled.Connect(kHttpViewerPort, 4096));
    ASSERT_TRUE(stalled.Upgrade(UpgradeRequest()));
    ASSERT_TRUE(SessionsBecome(2));

    std::atomic<bool> sending{true};
    std::atomic<int> requests{0};
    std::thread counter([&] {
        while (sending)
            requests += presenter.CountKeyframeRequests(100ms);
    });
    // 250 kB units at 30 a second, a keyframe each second: 12 MiB fill the
    // queue in under 2 s.
    auto started = std::chrono::steady_clock::now();
    auto droppedAfter = 60s;
    int keyframes = 0;
    for (int i = 0; i < 30 * 60; ++i) {
        keyframes += i % 30 == 0;
        if (!presenter.Send(VideoPayload(i % 30 == 0, uint32_t(i), 250000)))
            break;
        if (RegisteredSessions(server->hub) == 1) {
            droppedAfter = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - started);
            break;
        }
        std::this_thread::sleep_until(started + (i + 1) * 33ms);
    }
    sending = false;
    counter.join();
    std::printf("dropped after about %lld s; %d keyframe requests for %d keyframes sent\n",
                static_cast<long long>(droppedAfter.count()), requests.load(), keyframes);
    // Not at its first overflow: the write time-out ends it, generously
    // bounded for a busy machine.
    EXPECT_GE(droppedAfter, 8s);
    EXPECT_LT(droppedAfter, 30s) << "the stalled page was never dropped";
    EXPECT_GE(requests, 1) << "an overflow asks for a keyframe";
    EXPECT_LE(requests, keyframes + 1);
    EXPECT_TRUE(stalled.ClosedByServer());
}

}  // namespace
