// SPDX-License-Identifier: GPL-3.0-or-later
// The browser ports' deadlines, shortened to seconds: a connection that is
// not a page in time, a page that stops pinging, and a message from a page
// that stops halfway are closed, each with its line; a page that pings stays.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/TestSockets.h"
#include "BrowserTestSupport.h"
#include "HubTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct DeadlineTest : BrowserPortsTest {
    DeadlineTest() {
        deadlines.handshake = 1s;
        deadlines.pageIdle = 2s;
        deadlines.stalledMessage = 3s;
    }
};

// Sends each fragment of a message a while after the one before, until the
// server closes or count were sent; the time from the first to the close.
std::chrono::milliseconds FragmentsUntilClosed(RawSocket& page, int count,
                                               std::chrono::milliseconds every) {
    auto started = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!page.SendFrame(i == 0 ? 0x1 : 0x0, {'p'}, false) || page.ClosedByServer(every))
            break;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

TEST_F(DeadlineTest, UnfinishedRequestsAreClosedAtTheHandshakeDeadline) {
    struct Case {
        const char* name;
        uint16_t port;
        std::string start;
    };
    const Case cases[] = {
        {"nothing", kHttpViewerPort, ""},
        {"half a request", kHttpViewerPort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
        {"half a TLS handshake", kHttpsViewerPort, std::string("\x16\x03\x01\x02\x00\x01", 6)},
    };
    const std::string line = "[끊김] 127.0.0.1 - 연결 후 1초 안에 요청을 마치지 않음\n";
    ConsoleCapture console;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket slow;
        ASSERT_TRUE(slow.Connect(c.port));
        ::send(slow.fd, c.start.data(), c.start.size(), MSG_NOSIGNAL);
        auto started = Clock::now();
        EXPECT_TRUE(slow.ClosedByServer(10s));
        EXPECT_GE(Clock::now() - started, 900ms);
    }
    EXPECT_TRUE(console.WaitFor(line));
    EXPECT_EQ(console.CountOf(line), 1) << "one line a minute per address";
}

TEST_F(DeadlineTest, APageThatStopsPingingIsClosed) {
    ConsoleCapture console;
    RawSocket pinging;
    ASSERT_TRUE(pinging.Connect(kHttpViewerPort));
    ASSERT_TRUE(pinging.Upgrade(UpgradeRequest()));
    RawSocket silent;
    ASSERT_TRUE(silent.Connect(kHttpViewerPort, 0, "127.0.0.2"));
    ASSERT_TRUE(silent.Upgrade(UpgradeRequest()));
    // Three idle deadlines of pings, one every quarter of it, while the
    // silent page is closed after one.
    auto started = Clock::now();
    std::optional<Clock::duration> silentClosed;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(pinging.SendText("ping"));
        if (silentClosed) {
            std::this_thread::sleep_for(500ms);
        } else if (silent.ClosedByServer(500ms)) {
            silentClosed = Clock::now() - started;
        }
    }
    if (!silentClosed && silent.ClosedByServer(10s))
        silentClosed = Clock::now() - started;
    ASSERT_TRUE(silentClosed) << "the silent page was never closed";
    EXPECT_GE(*silentClosed, 1900ms);
    EXPECT_FALSE(pinging.ClosedByServer(100ms)) << "a page that pings stays";
    EXPECT_TRUE(
        console.WaitFor("[끊김] 127.0.0.2 - 브라우저 화면이 2초 동안 아무것도 보내지 않음\n"));
}

// A fragment every half second keeps the page from being idle; the message
// they never finish is closed at its own deadline, as a message stopped
// halfway on 9520 is.
TEST_F(DeadlineTest, AHalfArrivedMessageIsClosed) {
    ConsoleCapture console;
    RawSocket page;
    ASSERT_TRUE(page.Connect(kHttpViewerPort));
    ASSERT_TRUE(page.Upgrade(UpgradeRequest()));
    auto took = FragmentsUntilClosed(page, 40, 500ms);
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 15s) << "the half message was never closed";
    EXPECT_TRUE(console.WaitFor("[끊김] 127.0.0.1 - 메시지가 중간에 60초 동안 멈춤\n"));
    EXPECT_TRUE(SessionsBecome(0));
}

}  // namespace
