// SPDX-License-Identifier: GPL-3.0-or-later
// The browser ports held by connections that never become viewers: a page
// from another address is still served at once, and each refusal prints its
// line once a minute.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "../../tests/TestSockets.h"
#include "BrowserTestSupport.h"
#include "HubTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using LimitsTest = BrowserPortsTest;

// One WebSocket frame from the server: its first byte and its body; an
// empty first byte when none arrived whole.
struct Frame {
    uint8_t first = 0;
    std::string body;
};
Frame ReadFrame(int fd) {
    std::string header = ReadBytes(fd, 2);
    if (header.size() != 2)
        return {};
    size_t size = static_cast<uint8_t>(header[1]) & 0x7f;
    size_t extra = size == 126 ? 2 : size == 127 ? 8 : 0;
    if (extra > 0) {
        std::string length = ReadBytes(fd, extra);
        if (length.size() != extra)
            return {};
        size = 0;
        for (char c : length)
            size = size << 8 | static_cast<uint8_t>(c);
    }
    Frame frame{static_cast<uint8_t>(header[0]), ReadBytes(fd, size)};
    return frame.body.size() == size ? frame : Frame{};
}

// One answer on a kept-alive connection: the head and a body of the length
// it gives.
std::string ReadAnswer(int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string c = ReadBytes(fd, 1);
        if (c.empty())
            return head;
        head += c;
    }
    size_t at = head.find("Content-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    return head + ReadBytes(fd, length);
}

// What a browser does to open the page from 127.0.0.1: the page and its
// script over one kept-alive connection, which it holds, then the
// WebSocket on another, which is sent the share state and the cached
// picture. Empty when all of that happened, else what went wrong.
std::string OpenPage(const std::vector<uint8_t>& picture) {
    RawSocket page;
    if (!page.Connect(kHttpViewerPort))
        return "no connection for the page";
    const std::string requests =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:9522\r\n\r\n"
        "GET /viewer.js HTTP/1.1\r\nHost: 127.0.0.1:9522\r\n\r\n";
    ::send(page.fd, requests.data(), requests.size(), MSG_NOSIGNAL);
    if (ReadAnswer(page.fd).rfind("HTTP/1.1 200 OK\r\n", 0) != 0)
        return "the page was not served";
    if (ReadAnswer(page.fd).find("VideoDecoder") == std::string::npos)
        return "the script was not served";
    RawSocket viewer;
    if (!viewer.Connect(kHttpViewerPort) || !viewer.Upgrade(UpgradeRequest()))
        return "the WebSocket was refused";
    for (;;) {
        Frame frame = ReadFrame(viewer.fd);
        if (frame.first == 0)
            return "the picture never came";
        if (frame.first == 0x82)
            return frame.body == std::string(picture.begin(), picture.end()) ? ""
                                                                             : "another picture";
    }
}

struct Attack {
    const char* name;
    Hold hold;
    int connections;
    int addresses;
};

// Each attack holds its connections while a page from a sixth address
// loads and is shown the picture; within 3 s, though every attack lasts
// far longer than that.
TEST_F(LimitsTest, APageFromAnotherAddressIsServedUnderAttack) {
    const Attack attacks[] = {
        {"255 silent upgrades from 5 addresses", Hold::SilentUpgrade, 255, 5},
        {"300 slowloris requests from 5 addresses", Hold::Slowloris, 300, 5},
        {"300 slowloris requests from 300 addresses", Hold::Slowloris, 300, 300},
        {"300 half TLS handshakes from 5 addresses", Hold::HalfTls, 300, 5},
        {"300 half TLS handshakes from 300 addresses", Hold::HalfTls, 300, 300},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        Presenter presenter;
        ASSERT_TRUE(presenter.Share());
        std::vector<uint8_t> picture = VideoPayload(true, 1, 300);
        ASSERT_TRUE(presenter.Send(picture));
        HeldConnections held = HoldPorts(attack.hold, attack.connections, attack.addresses);

        auto started = Clock::now();
        EXPECT_EQ(OpenPage(picture), "");
        auto took = Clock::now() - started;
        EXPECT_LT(took, 3s);
        if (attack.hold == Hold::HalfTls) {
            std::string secure = TlsRequest(
                kHttpsViewerPort, "127.0.0.1",
                "GET / HTTP/1.1\r\nHost: 127.0.0.1:9523\r\nConnection: close\r\n\r\n", 3s);
            EXPECT_EQ(secure.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "the https page";
        }
        std::printf("%s: the page took %lld ms\n", attack.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        held.clear();
        presenter.Stop();
        ASSERT_TRUE(ShareEnded());
    }
}

// Each refusal prints its line once, however many connections it refuses
// within the minute.
TEST_F(LimitsTest, RefusalsPrintOneLineAMinute) {
    struct Case {
        const char* name;
        Hold hold;
        int count;
        int addresses;
        int firstAddress;  // apart from every other case's: a line a minute per address
        std::string line;
    };
    const Case cases[] = {
        {"handshakes from one address", Hold::Slowloris, 18, 1, 500,
         "[거부] " + AttackAddress(500) + " - 한 주소의 브라우저 연결 대기 수(16) 초과\n"},
        {"TLS handshakes from one address", Hold::HalfTls, 18, 1, 501,
         "[거부] " + AttackAddress(501) + " - 한 주소의 브라우저 연결 대기 수(16) 초과\n"},
        {"pages from one address", Hold::SilentUpgrade, 18, 1, 502,
         "[거부] " + AttackAddress(502) + " - 한 주소의 브라우저 시청 수(16) 초과\n"},
        {"handshakes over the browser cap", Hold::Slowloris, 257, 257, 600,
         "[끊김] " + AttackAddress(600) +
             " - 브라우저 접속이 가득 차 요청을 마치지 않은 연결을 닫음\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        HeldConnections held = HoldPorts(c.hold, c.count, c.addresses, c.firstAddress);
        EXPECT_TRUE(console.WaitFor(c.line)) << "missing: " << c.line;
        held.clear();
        EXPECT_TRUE(AllConnectionsEnded());
        EXPECT_EQ(console.CountOf(c.line), 1);
    }
}

// Open pages fill the browser cap: a connection from yet another address
// is refused, with one line.
TEST_F(LimitsTest, AFullCapOfPagesRefusesWithOneLine) {
    ConsoleCapture console;
    HeldConnections pages = HoldPorts(Hold::SilentUpgrade, 256, 16, 900);
    ASSERT_TRUE(SessionsBecome(256));
    HeldConnections more = HoldPorts(Hold::Slowloris, 2, 1, 916);
    std::string line = "[거부] " + AttackAddress(916) + " - 최대 브라우저 동시 접속 수(256) 초과\n";
    EXPECT_TRUE(console.WaitFor(line));
    for (const auto& socket : more)
        EXPECT_TRUE(socket->ClosedByServer());
    pages.clear();
    EXPECT_TRUE(SessionsBecome(0));
    EXPECT_EQ(console.CountOf(line), 1);
}

}  // namespace
