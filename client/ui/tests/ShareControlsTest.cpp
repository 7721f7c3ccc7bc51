// SPDX-License-Identifier: GPL-3.0-or-later
// The share controls both windows draw (ShareControls.h), through a scripted
// UiPlatform table: which buttons stand where and the title per role, what
// the share menu lists and what a pick does, and the boxes. Built for Linux
// and for Windows, so the decisions of both windows are checked in one place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MonitorListStandIn.h"
#include "ShareControls.h"
#include "TestSockets.h"
#include "UiPlatform.h"
#include "UiTexts.h"
#include "WindowContent.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"

namespace {

// What the scripted toolkit was asked to do, in order.
struct Shown {
    // "show 1", "hide 2", "title ...", "focus", "repaint", "leave full screen"
    std::vector<std::string> calls;
    std::vector<std::string> boxes;  // caption: text
    std::vector<std::vector<MenuEntry>> menus;
    std::vector<void*> anchors;
    int menuChoice = 0;
    void (*whileBoxOpen)() = nullptr;
};
Shown shown;

// Stand-ins for the four buttons and the window.
int buttons[4];
int window;

std::string ButtonName(void* b) {
    for (int i = 0; i < 4; ++i) {
        if (b == &buttons[i])
            return std::to_string(i);
    }
    return "?";
}

UiPlatform scripted{
    [](void*, const std::string& text, const std::string& caption, BoxIcon) {
        shown.boxes.push_back(caption + ": " + text);
        if (shown.whileBoxOpen != nullptr)
            shown.whileBoxOpen();
    },
    [](void*, void* anchor, const std::vector<MenuEntry>& entries) {
        shown.menus.push_back(entries);
        shown.anchors.push_back(anchor);
        return shown.menuChoice;
    },
    [](void* b, bool on, const ButtonRect& r) {
        shown.calls.push_back((on ? "show " : "hide ") + ButtonName(b) +
                              (on ? " at " + std::to_string(r.x) : ""));
    },
    [](void*, const std::string& title) { shown.calls.push_back("title " + title); },
    [](void*) { shown.calls.push_back("focus"); },
    [](void*) { shown.calls.push_back("repaint"); },
    [](void*) {
        shown.calls.push_back("leave full screen");
        clientState.fullScreen = false;
    },
};

struct ShareControlsTest : ::testing::Test {
    SocketPair server;  // b is the server's end

    void SetUp() override {
        ResetClientStateForTesting();
        SetStandInMonitors({{1920, 1080}, {1280, 1024}, {2560, 1440}});
        shown = Shown{};
        clientState.shareButton = &buttons[0];
        clientState.changeMonitorButton = &buttons[1];
        clientState.stopShareButton = &buttons[2];
        clientState.mainWindow = &window;
        PublishServerSocket(server.a);
        server.a = -1;  // closed by CloseServerSocket
        clientState.connected = true;
    }
    void TearDown() override {
        CloseServerSocket();
        ResetClientStateForTesting();
    }
    // The message types the client wrote, none pending: empty.
    std::vector<uint8_t> Sent() {
        std::vector<uint8_t> types;
        while (auto m = ReadMessage(server.b, std::chrono::milliseconds(50)))
            types.push_back(m->type);
        return types;
    }
};

}  // namespace

UiPlatform ToolkitUiPlatform() {
    return scripted;
}

TEST_F(ShareControlsTest, ButtonsAndTitleFollowTheRole) {
    struct Case {
        ShareRole role;
        bool connected;
        std::vector<std::string> calls;
    };
    const std::string sharing = "실습실 화면 공유 - [공유 중: 모니터 2 (1280x1024, 오른쪽)]";
    const Case cases[] = {
        {ShareRole::Idle,
         false,
         {"hide 1", "hide 2", "show 0 at 10", std::string("title ") + ui_text::kTitleSearching,
          "repaint"}},
        {ShareRole::Idle,
         true,
         {"hide 1", "hide 2", "show 0 at 10", std::string("title ") + ui_text::kTitleIdleConnected,
          "repaint"}},
        // Hidden before shown, so two buttons never overlap for a moment.
        {ShareRole::Sharing,
         true,
         {"hide 0", "show 1 at 10", "show 2 at 155", "title " + sharing, "repaint"}},
        {ShareRole::Viewing,
         true,
         {"hide 0", "hide 1", "hide 2", std::string("title ") + ui_text::kTitleViewing, "focus",
          "repaint"}},
    };
    clientState.selectedMonitor = 1;
    for (const Case& c : cases) {
        shown.calls.clear();
        clientState.role = c.role;
        clientState.connected = c.connected;
        UpdateTitleAndButtons();
        EXPECT_EQ(shown.calls, c.calls) << static_cast<int>(c.role) << " " << c.connected;
    }
}

TEST_F(ShareControlsTest, MenuPickStartsSwitchesOrDoesNothing) {
    clientState.selectedMonitor = 1;
    shown.menuChoice = kMenuIdBase + 2;
    HandleCommand(kShareButtonId);
    ASSERT_EQ(shown.menus.size(), 1u);
    EXPECT_EQ(shown.anchors[0], clientState.shareButton);
    ASSERT_EQ(shown.menus[0].size(), 3u);
    EXPECT_EQ(shown.menus[0][2].text, "모니터 3 (2560x1440, 오른쪽 2번째)");
    EXPECT_EQ(shown.menus[0][2].id, kMenuIdBase + 2);
    for (const MenuEntry& e : shown.menus[0])
        EXPECT_FALSE(e.checked) << "nothing is checked before a share";
    EXPECT_EQ(clientState.selectedMonitor, 2);
    EXPECT_EQ(Sent(), std::vector<uint8_t>{static_cast<uint8_t>(MessageType::ShareRequest)});

    // While sharing: the current monitor is checked, a pick restarts the
    // capture session and sends nothing.
    clientState.role = ShareRole::Sharing;
    const uint64_t generation = clientState.shareGeneration;
    shown.menuChoice = kMenuIdBase;
    HandleCommand(kChangeMonitorButtonId);
    EXPECT_EQ(shown.anchors[1], clientState.changeMonitorButton);
    EXPECT_TRUE(shown.menus[1][2].checked);
    EXPECT_EQ(clientState.selectedMonitor, 0);
    EXPECT_EQ(clientState.shareGeneration, generation + 1);
    EXPECT_TRUE(Sent().empty());

    // Dismissed or out of range: nothing changes.
    for (int choice : {0, kMenuIdBase + 3, kMenuIdBase - 1}) {
        shown.menuChoice = choice;
        HandleCommand(kChangeMonitorButtonId);
        EXPECT_EQ(clientState.selectedMonitor, 0);
        EXPECT_EQ(clientState.shareGeneration, generation + 1);
    }
    HandleCommand(kStopShareButtonId);
    EXPECT_EQ(Sent(), std::vector<uint8_t>{static_cast<uint8_t>(MessageType::ShareStop)});
    EXPECT_TRUE(shown.boxes.empty());
}

TEST_F(ShareControlsTest, BoxesAndTheirGuards) {
    clientState.connected = false;
    HandleCommand(kShareButtonId);
    clientState.connected = true;
    SetStandInMonitors({});
    HandleCommand(kShareButtonId);
    EXPECT_TRUE(shown.menus.empty());
    // A refusal that arrives while the refusal box is open shows no second.
    shown.whileBoxOpen = [] {
        shown.whileBoxOpen = nullptr;
        HandleAppMessage(WM_APP_SHARE_DENIED);
    };
    HandleAppMessage(WM_APP_SHARE_DENIED);
    HandleAppMessage(WM_APP_SHARE_DENIED);
    HandleAppMessage(WM_APP_CAPTURE_FAILED);
    ASSERT_EQ(shown.boxes.size(), 5u);
    EXPECT_EQ(shown.boxes[0], std::string(ui_text::kCaptionNotice) + ": " + ui_text::kNotConnected);
    EXPECT_EQ(shown.boxes[1], std::string(ui_text::kCaptionError) + ": " + ui_text::kNoMonitors);
    EXPECT_EQ(shown.boxes[2], std::string(ui_text::kCaptionNotice) + ": " + ui_text::kShareDenied);
    EXPECT_EQ(shown.boxes[3], shown.boxes[2]) << "the next refusal after the box closed";
    EXPECT_EQ(shown.boxes[4].rfind(ui_text::kCaptionShareFailed, 0), 0u);
}

// A viewer in full screen comes back to its window when the share it watched
// ends; full screen taken in any other role, or while still viewing, stays.
TEST_F(ShareControlsTest, FullScreenEndsWithTheViewing) {
    struct Case {
        ShareRole from, to;
        bool fullScreen;
        bool leaves;
    };
    const Case cases[] = {
        {ShareRole::Viewing, ShareRole::Idle, true, true},
        {ShareRole::Viewing, ShareRole::Sharing, true, true},
        {ShareRole::Viewing, ShareRole::Idle, false, false},
        {ShareRole::Viewing, ShareRole::Viewing, true, false},
        {ShareRole::Idle, ShareRole::Idle, true, false},
        {ShareRole::Sharing, ShareRole::Idle, true, false},
        {ShareRole::Idle, ShareRole::Viewing, true, false},
    };
    for (const Case& c : cases) {
        clientState.role = c.from;
        clientState.fullScreen = false;
        UpdateTitleAndButtons();
        clientState.fullScreen = c.fullScreen;
        clientState.role = c.to;
        shown.calls.clear();
        HandleAppMessage(WM_APP_STATE_CHANGED);
        const bool left = !shown.calls.empty() && shown.calls.front() == "leave full screen";
        EXPECT_EQ(left, c.leaves) << static_cast<int>(c.from) << " to " << static_cast<int>(c.to)
                                  << " full " << c.fullScreen;
        EXPECT_EQ(clientState.fullScreen, c.fullScreen && !c.leaves);
        EXPECT_EQ(std::count(shown.calls.begin(), shown.calls.end(), "leave full screen"),
                  c.leaves ? 1 : 0);
    }
}

// A locked lab's server sends the presenter the browsers' code: the title
// shows it while presenting, with the button that asks for a new one; a
// malformed code is passed by, and an open lab, which sends none, keeps the
// title and buttons as they are.
TEST_F(ShareControlsTest, PresenterSeesTheViewCodeAndAsksForANewOne) {
    clientState.viewCodeButton = &buttons[3];
    clientState.selectedMonitor = 1;
    const std::string sharing = "실습실 화면 공유 - [공유 중: 모니터 2 (1280x1024, 오른쪽)]";
    auto code = [](const std::string& digits) {
        return std::vector<uint8_t>(digits.begin(), digits.end());
    };

    clientState.role = ShareRole::Sharing;
    UpdateTitleAndButtons();
    EXPECT_EQ(shown.calls,
              (std::vector<std::string>{"hide 0", "hide 3", "show 1 at 10", "show 2 at 155",
                                        "title " + sharing, "repaint"}))
        << "an open lab";

    for (const char* bad : {"12345", "1234567", "12a456", ""})
        HandleServerMessage(static_cast<uint8_t>(MessageType::ViewCode), code(bad));
    EXPECT_EQ(CopyViewCode(), "");
    HandleServerMessage(static_cast<uint8_t>(MessageType::ViewCode), code("042917"));
    shown.calls.clear();
    UpdateTitleAndButtons();
    EXPECT_EQ(shown.calls, (std::vector<std::string>{
                               "hide 0", "show 1 at 10", "show 2 at 155", "show 3 at 275",
                               "title " + sharing + " 브라우저 보기 코드: 042917", "repaint"}));
    HandleCommand(kViewCodeButtonId);
    EXPECT_EQ(Sent(), std::vector<uint8_t>{static_cast<uint8_t>(MessageType::ViewCodeRenew)});

    // Only a presenter shows it.
    clientState.role = ShareRole::Viewing;
    shown.calls.clear();
    UpdateTitleAndButtons();
    EXPECT_EQ(shown.calls, (std::vector<std::string>{"hide 0", "hide 1", "hide 2", "hide 3",
                                                     std::string("title ") + ui_text::kTitleViewing,
                                                     "focus", "repaint"}));
    // A new share starts without the last one's code, until the server sends it.
    clientState.shareRequestPending = true;
    HandleServerMessage(static_cast<uint8_t>(MessageType::ShareGranted), {});
    EXPECT_EQ(CopyViewCode(), "");
}
