// SPDX-License-Identifier: GPL-3.0-or-later
// The browser ports of a locked lab byte by byte: the plain port only sends
// browsers to HTTPS, the WebSocket opens only with the token a right
// viewing code gives, wrong codes are limited per address, and the
// presenter is sent the code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/TestSockets.h"
#include "BrowserTestSupport.h"
#include "HubTestSupport.h"
#include "web/PageAssets.h"
#include "web/ViewCodes.h"

namespace {

using namespace std::chrono_literals;

struct LockedTest : BrowserPortsTest {
    LockedTest() { locked = true; }
};

// The code the server holds now, as its hub would send it.
std::string CurrentCode(RelayHub& hub) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    return hub.viewCode ? hub.viewCode(false) : std::string();
}

std::string CodeRequest(const std::string& code) {
    return "POST /code HTTP/1.1\r\nHost: 127.0.0.1:9523\r\nOrigin: https://127.0.0.1:9523\r\n"
           "Content-Type: text/plain\r\nContent-Length: " +
           std::to_string(code.size()) + "\r\nConnection: close\r\n\r\n" + code;
}

// The answer to a typed code from source.
std::string PostCode(const std::string& code, const char* source = "127.0.0.1") {
    return TlsRequest(kHttpsViewerPort, source, CodeRequest(code), kGenerous);
}

// The token a right code's answer sets, or empty.
std::string TokenOf(const std::string& answer) {
    const std::string start = "Set-Cookie: vantrel_view=";
    size_t at = answer.find(start);
    if (at == std::string::npos)
        return {};
    at += start.size();
    return answer.substr(at, answer.find(';', at) - at);
}

std::string Status(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string HttpsUpgrade(const std::string& token) {
    std::string request =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:9523\r\nOrigin: https://127.0.0.1:9523\r\n"
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!token.empty())
        request += "Cookie: other=1; vantrel_view=" + token + "\r\n";
    return request + "\r\n";
}

// One server frame over TLS: its first byte and body; empty when none came.
struct Frame {
    uint8_t first = 0;
    std::string body;
};
Frame ReadFrame(TlsSocket& socket) {
    std::string header = socket.Read(2);
    if (header.size() != 2)
        return {};
    size_t size = static_cast<uint8_t>(header[1]) & 0x7f;
    size_t extra = size == 126 ? 2 : size == 127 ? 8 : 0;
    if (extra > 0) {
        std::string length = socket.Read(extra);
        size = 0;
        for (char c : length)
            size = size << 8 | static_cast<uint8_t>(c);
    }
    Frame frame{static_cast<uint8_t>(header[0]), socket.Read(size)};
    return frame.body.size() == size ? frame : Frame{};
}

// Every request on the plain port, the WebSocket's too, is sent to the
// HTTPS port of the host the browser asked for; a host that is not a plain
// name or address gives way to the connection's own address.
TEST_F(LockedTest, PlainPortSendsEveryRequestToHttps) {
    struct Case {
        const char* name;
        std::string request;
        std::string location;
    };
    const Case cases[] = {
        {"the page", "GET / HTTP/1.1\r\nHost: lab-server.local:9522\r\n\r\n",
         "https://lab-server.local:9523/"},
        {"a script", "GET /viewer.js HTTP/1.1\r\nHost: 10.1.2.3:9522\r\n\r\n",
         "https://10.1.2.3:9523/"},
        {"the WebSocket", UpgradeRequest("Origin: http://127.0.0.1:9522\r\n"),
         "https://127.0.0.1:9523/"},
        {"a code in the clear",
         "POST /code HTTP/1.1\r\nHost: 127.0.0.1:9522\r\nContent-Length: 6\r\n\r\n123456",
         "https://127.0.0.1:9523/"},
        {"IPv6", "GET / HTTP/1.1\r\nHost: [fe80::1]:9522\r\n\r\n", "https://[fe80::1]:9523/"},
        {"markup in the host", "GET / HTTP/1.1\r\nHost: a\"><script>x</script>\r\n\r\n",
         "https://127.0.0.1:9523/"},
        {"no host", "GET / HTTP/1.0\r\n\r\n", "https://127.0.0.1:9523/"},
    };
    size_t before = RegisteredSessions(server->hub);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = PlainRequest(c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 302 Found\r\n", 0) == 0 ||
                      answer.rfind("HTTP/1.0 302 Found\r\n", 0) == 0,
                  true)
            << answer;
        EXPECT_NE(answer.find("Location: " + c.location + "\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("<a href=\"" + c.location + "\">"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("<script>"), std::string::npos);
    }
    EXPECT_EQ(RegisteredSessions(server->hub), before) << "the plain port opened a WebSocket";
}

// The HTTPS page is marked as a locked lab's, for GET and HEAD alike.
TEST_F(LockedTest, PageIsMarkedLocked) {
    const std::string get = TlsRequest(
        kHttpsViewerPort, "127.0.0.1",
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:9523\r\nConnection: close\r\n\r\n", kGenerous);
    ASSERT_EQ(Status(get), "HTTP/1.1 200 OK") << get;
    EXPECT_NE(get.find("<html lang=\"ko\" data-locked=\"\">"), std::string::npos);
    size_t bodyAt = get.find("\r\n\r\n") + 4;
    const std::string head = TlsRequest(
        kHttpsViewerPort, "127.0.0.1",
        "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:9523\r\nConnection: close\r\n\r\n", kGenerous);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(get.size() - bodyAt)),
              std::string::npos)
        << head;
    std::string script = TlsRequest(
        kHttpsViewerPort, "127.0.0.1",
        "GET /viewer.js HTTP/1.1\r\nHost: 127.0.0.1:9523\r\nConnection: close\r\n\r\n", kGenerous);
    EXPECT_EQ(script.substr(script.find("\r\n\r\n") + 4), FindPageAsset("/viewer.js")->bytes);
}

// Without a good token the upgrade is refused: no token, a made-up one, a
// token given to another address.
TEST_F(LockedTest, UpgradeWithoutAGoodTokenIsRefused) {
    std::string othersToken = TokenOf(PostCode(CurrentCode(server->hub), "127.0.0.7"));
    ASSERT_EQ(othersToken.size(), 2 * kViewTokenBytes);
    size_t before = RegisteredSessions(server->hub);
    const std::pair<const char*, std::string> cases[] = {
        {"no token", ""},
        {"made up", std::string(2 * kViewTokenBytes, 'a')},
        {"too short", othersToken.substr(2)},
        {"another address's", othersToken},
    };
    for (const auto& [name, token] : cases) {
        SCOPED_TRACE(name);
        std::string answer =
            TlsRequest(kHttpsViewerPort, "127.0.0.1", HttpsUpgrade(token), kGenerous);
        EXPECT_EQ(Status(answer), "HTTP/1.1 403 Forbidden") << answer;
    }
    EXPECT_EQ(RegisteredSessions(server->hub), before);
}

// Five wrong codes in a minute, then even the right one is refused until
// the minute is over, with one console line; another address is not held up.
TEST_F(LockedTest, WrongCodesAreLimitedPerAddress) {
    ConsoleCapture console;
    const std::string code = CurrentCode(server->hub);
    ASSERT_EQ(code.size(), kViewCodeDigits);
    const std::string wrong = code == "000000" ? "000001" : "000000";
    const char* guesser = "127.0.0.5";
    for (int i = 0; i < kMaxWrongViewCodes; ++i)
        EXPECT_EQ(Status(PostCode(wrong, guesser)), "HTTP/1.1 403 Forbidden") << i;
    const std::string line =
        "[거부] 127.0.0.5 - 보기 코드를 1분 안에 5번 틀림, 1분이 지날 때까지 받지 않음\n";
    EXPECT_TRUE(console.WaitFor(line));
    for (const std::string& typed : {code, wrong, code}) {
        std::string answer = PostCode(typed, guesser);
        EXPECT_EQ(Status(answer), "HTTP/1.1 429 Too Many Requests") << answer;
        EXPECT_NE(answer.find("Retry-After: "), std::string::npos);
        EXPECT_TRUE(TokenOf(answer).empty());
    }
    EXPECT_EQ(console.CountOf(line), 1);
    EXPECT_EQ(Status(PostCode(code, "127.0.0.6")), "HTTP/1.1 200 OK");

    MoveTestClock(61s);
    std::string answer = PostCode(code, guesser);
    EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK") << answer;
    EXPECT_NE(answer.find("; Path=/ws; HttpOnly; Secure; SameSite=Strict\r\n"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("Set-Cookie: vantrel_view="), std::string::npos);
}

// The presenter is sent the code when its share is granted and a new one
// when it asks; a page that came in with the old code keeps its token.
TEST_F(LockedTest, RightCodeOpensTheStreamAndThePresenterIsSentTheCode) {
    Presenter presenter;
    ASSERT_TRUE(presenter.Share());
    std::string code = presenter.NextViewCode();
    ASSERT_EQ(code, CurrentCode(server->hub));
    ASSERT_EQ(code.size(), kViewCodeDigits);
    std::vector<uint8_t> unit = VideoPayload(true, 3, 300);
    ASSERT_TRUE(presenter.Send(unit));

    std::string token = TokenOf(PostCode(code));
    ASSERT_EQ(token.size(), 2 * kViewTokenBytes);
    TlsSocket page;
    ASSERT_TRUE(page.Connect(kHttpsViewerPort));
    ASSERT_TRUE(page.Send(HttpsUpgrade(token)));
    std::string answer = page.ReadAnswer();
    ASSERT_EQ(Status(answer), "HTTP/1.1 101 Switching Protocols") << answer;
    Frame state = ReadFrame(page);
    EXPECT_EQ(state.first, 0x81);
    EXPECT_EQ(state.body, "active");
    Frame cached = ReadFrame(page);
    while (cached.first == 0x81 && cached.body.rfind("{\"presenter\"", 0) == 0)
        cached = ReadFrame(page);  // who presents, before the picture
    EXPECT_EQ(cached.first, 0x82);
    EXPECT_EQ(cached.body, std::string(unit.begin(), unit.end())) << "the cached picture";

    ASSERT_TRUE(SendMessage(presenter.fd, MessageType::ViewCodeRenew));
    std::string renewed = presenter.NextViewCode();
    EXPECT_EQ(renewed.size(), kViewCodeDigits);
    EXPECT_EQ(renewed, CurrentCode(server->hub));
    // Equal by chance once in a million.
    if (renewed != code) {
        EXPECT_EQ(Status(PostCode(code)), "HTTP/1.1 403 Forbidden");
    }
    EXPECT_EQ(Status(PostCode(renewed)), "HTTP/1.1 200 OK");
    TlsSocket second;
    ASSERT_TRUE(second.Connect(kHttpsViewerPort));
    ASSERT_TRUE(second.Send(HttpsUpgrade(token)));
    EXPECT_EQ(Status(second.ReadAnswer()), "HTTP/1.1 101 Switching Protocols")
        << "the old token stays good";

    // A viewer that asks is sent nothing.
    int viewer = ConnectLoopback(kTcpPort, "127.0.0.3");
    ASSERT_GE(viewer, 0);
    ASSERT_TRUE(SendMessage(viewer, MessageType::ViewCodeRenew));
    for (auto message = ReadMessage(viewer, 500ms); message; message = ReadMessage(viewer, 500ms))
        EXPECT_NE(message->type, T(MessageType::ViewCode));
    ::close(viewer);
    EXPECT_EQ(CurrentCode(server->hub), renewed);
    presenter.Stop();
}

}  // namespace
