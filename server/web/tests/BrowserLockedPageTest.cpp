// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer page of a locked lab in headless Chromium: no picture until
// the viewing code is typed into the page, then the presenter's picture.
#include <gtest/gtest.h>

#include "../../tests/TestSockets.h"
#include "BrowserTestSupport.h"

namespace {

using namespace std::chrono_literals;

struct LockedPageTest : ::testing::Test {
    TestServer* server = nullptr;
    void SetUp() override {
        // A skip returns from SetUp at once and the test body does not run, so server is never
        // used while null.
        if (!InPrivateNetworkNamespace())
            GTEST_SKIP() << "uses the fixed ports: run it through scripts/netns-run.sh";
        if (ChromiumPath().empty())
            GTEST_SKIP() << "chromium is not installed";
        server = &StartTestServer(true, {}, true);
    }
};

TEST_F(LockedPageTest, PictureOnlyAfterTheCodeIsTyped) {
    TestStream stream = MakeTestStream(640, 360, 30, 30, false);
    ASSERT_FALSE(stream.units.empty()) << "the ffmpeg tool could not make the test stream";
    Presenter presenter;
    ASSERT_TRUE(presenter.Share());
    const std::string code = presenter.NextViewCode();
    ASSERT_EQ(code.size(), 6u);
    // The whole stream is sent before the browser starts, so the picture drawn at the end must
    // come from what the server kept.
    for (const TestUnit& unit : stream.units)
        ASSERT_TRUE(presenter.Send(unit));
    // Counted with the presenter already sharing, so any rise from here on would be a session the
    // browser opened.
    const size_t sessions = RegisteredSessions(server->hub);

    Browser browser;
    browser.devTools = true;
    // The flag lets the page load although Chromium does not trust the server's certificate. The
    // id in the address is the one the reports are taken under below.
    ASSERT_TRUE(
        browser.Start("https://127.0.0.1:9523/?report&id=L", {"--ignore-certificate-errors"}));
    auto formShown = [&] {
        return browser.Evaluate("!document.getElementById('codeForm').hidden") == "true";
    };
    ASSERT_TRUE(Eventually(formShown, 60s)) << "the page never asked for the code";
    EXPECT_EQ(RegisteredSessions(server->hub), sessions) << "a WebSocket opened without the code";

    // Differs from the real code in every case: 000000 is tried unless that is the code, and then
    // 000001.
    const std::string wrong = code == "000000" ? "000001" : "000000";
    ASSERT_TRUE(browser.Type(wrong));
    // The page shows its message only after the server has answered, so the text is polled. Once
    // it is there, the wrong code has been dealt with and the two checks that follow mean
    // something.
    EXPECT_TRUE(Eventually([&] {
        return browser.Evaluate("document.getElementById('codeMessage').textContent")
                   .find("Wrong code") != std::string::npos;
    }));
    EXPECT_EQ(RegisteredSessions(server->hub), sessions);
    // No waiting here: it only looks for a drawn report that has already come in.
    EXPECT_FALSE(server->reports.Take("L", "drawn", "", 0ms)) << "a picture without the code";

    ASSERT_TRUE(browser.Type(code));
    // The form was up and no picture was reported before this code, so a drawn report now follows
    // from the right code.
    auto drawn = server->reports.Take("L", "drawn", "", 60s);
    ASSERT_TRUE(drawn) << "no picture after the right code";
    EXPECT_EQ(browser.Evaluate("document.getElementById('codeForm').hidden"), "true");
    // Evaluate gives the value with its quotes, so this is an empty string. The cookie is
    // HttpOnly, which hides it from document.cookie while the WebSocket request still carries it.
    EXPECT_EQ(browser.Evaluate("document.cookie"), "\"\"") << "the token is kept from scripts";
    browser.Stop();
    presenter.Stop();
}

}  // namespace
