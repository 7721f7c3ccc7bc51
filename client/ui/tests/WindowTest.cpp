// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's reactions: title and buttons per role, the share menu,
// button commands, keys, the double click, posted messages and closing.
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FullScreen.h"
#include "MonitorListStandIn.h"
#include "ShareControls.h"
#include "UiFont.h"
#include "UiTexts.h"
#include "WindowFixture.h"
#include "capture/CaptureThread.h"
#include "core/ClientLog.h"
#include "core/NetworkThread.h"

namespace {

// The expected state of one button. The place is compared only for a shown button, so hidden ones
// carry an empty rectangle.
struct Layout {
    bool shown;
    QRect where;
};

TEST_F(WindowFixture, TitleAndButtonsFollowTheRole) {
    // The share and change buttons take turns at x = 10, since no role shows both. The stop button
    // follows the change button with a gap of 10: 10 + 135 + 10 = 155.
    const QRect share(10, 6, 130, 28), change(10, 6, 135, 28), stop(155, 6, 110, 28);
    struct Case {
        ShareRole role;
        bool connected;
        int selected;
        std::string title;
        Layout share, change, stop;
    };
    const Case cases[] = {
        {ShareRole::Idle,
         true,
         0,
         "실습실 화면 공유 - [대기 중 / 연결됨]",
         {true, share},
         {false, {}},
         {false, {}}},
        {ShareRole::Idle,
         false,
         0,
         "실습실 화면 공유 - [서버 탐색 중...]",
         {true, share},
         {false, {}},
         {false, {}}},
        {ShareRole::Sharing,
         true,
         0,
         "실습실 화면 공유 - [공유 중: 모니터 1 (1920x1080)]",
         {false, {}},
         {true, change},
         {true, stop}},
        // An index with no entry any more (monitor unplugged) keeps its number.
        {ShareRole::Sharing,
         true,
         2,
         "실습실 화면 공유 - [공유 중: 모니터 3]",
         {false, {}},
         {true, change},
         {true, stop}},
        {ShareRole::Viewing,
         true,
         0,
         "실습실 화면 공유 - [시청 중] (F11 / 더블클릭: 전체화면)",
         {false, {}},
         {false, {}},
         {false, {}}},
        {static_cast<ShareRole>(7),
         true,
         0,
         "실습실 화면 공유 - [시청 중] (F11 / 더블클릭: 전체화면)",
         {false, {}},
         {false, {}},
         {false, {}}},
        // Back to Idle from Sharing: the share button returns to its place.
        {ShareRole::Idle,
         true,
         0,
         "실습실 화면 공유 - [대기 중 / 연결됨]",
         {true, share},
         {false, {}},
         {false, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        clientState.role = c.role;
        // Set by hand, without a socket: the title and buttons are drawn from clientState alone
        // here.
        clientState.connected = c.connected;
        clientState.selectedMonitor = c.selected;
        UpdateTitleAndButtons();
        EXPECT_EQ(Title(), c.title);
        const std::pair<void*, Layout> buttons[] = {{clientState.shareButton, c.share},
                                                    {clientState.changeMonitorButton, c.change},
                                                    {clientState.stopShareButton, c.stop}};
        for (const auto& [handle, layout] : buttons) {
            auto* b = static_cast<QPushButton*>(Button(handle));
            // isVisible() is also false while a parent is hidden, so this check depends on SetUp
            // having shown the window.
            EXPECT_EQ(b->isVisible(), layout.shown) << b->text().toStdString();
            if (layout.shown) {
                EXPECT_EQ(b->geometry(), layout.where);
            }
        }
    }
}

TEST_F(WindowFixture, WindowStartsWithItsButtonsAndTheSearchingTitle) {
    // Nothing has connected yet, so a new window starts out searching for the server.
    EXPECT_EQ(Title(), ui_text::kTitleSearching);
    EXPECT_EQ(window->size(), QSize(1024, 640));
    struct Expected {
        void* handle;
        int id;
        const char* text;
    };
    for (auto [handle, id, text] :
         {Expected{clientState.shareButton, 1001, "화면 공유 ▼"},
          Expected{clientState.changeMonitorButton, 1002, "모니터 변경 ▼"},
          Expected{clientState.stopShareButton, 1003, "공유 중지"}}) {
        auto* b = static_cast<QPushButton*>(Button(handle));
        EXPECT_EQ(b->property("controlId").toInt(), id);
        EXPECT_EQ(b->text().toStdString(), text);
        EXPECT_EQ(b->parentWidget(), window.get());
    }
    EXPECT_GE(StandInRefreshCount(), 1) << "monitors are read when the window is made";
}

// In a locked lab the presenter's window shows the browsers' viewing code
// the server sent, and its button asks for a new one.
TEST_F(WindowFixture, PresenterWindowShowsTheViewCode) {
    Connect();
    clientState.role = ShareRole::Sharing;
    const std::string digits = "815204";
    // The code travels as its plain ASCII digits, one byte each. Handing the message over directly
    // takes the place of the network thread; the title is checked after the state-changed message
    // that follows.
    HandleServerMessage(static_cast<uint8_t>(MessageType::ViewCode),
                        std::vector<uint8_t>(digits.begin(), digits.end()));
    HandleAppMessage(WM_APP_STATE_CHANGED);
    EXPECT_EQ(Title(),
              "실습실 화면 공유 - [공유 중: 모니터 1 (1920x1080)] 브라우저 보기 코드: 815204");
    auto* renew = static_cast<QPushButton*>(Button(clientState.viewCodeButton));
    EXPECT_TRUE(renew->isVisible());
    // Third in the row while sharing: the stop button ends at 155 + 110 = 265, and the gap of 10
    // gives 275.
    EXPECT_EQ(renew->geometry(), QRect(275, 6, 110, 28));
    EXPECT_EQ(renew->text().toStdString(), "새 보기 코드");
    EXPECT_EQ(renew->property("controlId").toInt(), kViewCodeButtonId);
    QTest::mouseClick(renew, Qt::LeftButton);
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ViewCodeRenew});

    // Losing the Sharing role must take both the button and the digits away, even though no
    // message has withdrawn the code.
    clientState.role = ShareRole::Viewing;
    HandleAppMessage(WM_APP_STATE_CHANGED);
    EXPECT_FALSE(renew->isVisible());
    EXPECT_EQ(Title().find("815204"), std::string::npos);
}

TEST_F(WindowFixture, ShareButtonWhileSearchingShowsANoticeAndNoMenu) {
    // Connect() is left out on purpose: the click has to meet a client without a server, and the
    // notice must come before any menu is built.
    QTest::mouseClick(Button(clientState.shareButton), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "아직 서버에 연결되지 않았습니다.");
    EXPECT_EQ(boxes[0].caption, "알림");
    EXPECT_EQ(boxes[0].icon, BoxIcon::Information);
    EXPECT_TRUE(menus.empty());
}

TEST_F(WindowFixture, StartMenuListsMonitorsUnderTheButtonAndRequestsTheShare) {
    SetStandInMonitors({{1920, 1080}, {1280, 1024}, {2560, 1440}});
    Connect();
    UpdateTitleAndButtons();
    // Monitor 1 was picked earlier, yet the start menu is expected to check no entry, because
    // nothing is being shared. The change menu is the one that marks the current monitor.
    clientState.selectedMonitor = 1;
    // Menu ids are 2000 plus the monitor index, so 2002 picks index 2, the third monitor.
    menuChoice = 2002;
    QTest::mouseClick(Button(clientState.shareButton), Qt::LeftButton);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].items, (std::vector<std::string>{"모니터 1 (1920x1080, 주 모니터)",
                                                        "모니터 2 (1280x1024, 오른쪽)",
                                                        "모니터 3 (2560x1440, 오른쪽 2번째)"}));
    EXPECT_EQ(menus[0].ids, (std::vector<int>{2000, 2001, 2002}));
    EXPECT_EQ(menus[0].checked, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(menus[0].anchor, clientState.shareButton) << "the menu opens under the button";
    // Making the window in SetUp has read the monitors already, so the count of 1 relies on
    // SetStandInMonitors starting it over.
    EXPECT_EQ(StandInRefreshCount(), 1) << "the menu reads the monitors afresh";
    EXPECT_EQ(clientState.selectedMonitor, 2);
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ShareRequest});
    EXPECT_TRUE(clientState.shareRequestPending) << "the grant that answers it is accepted";
    // The role waits for the server's answer.
    EXPECT_EQ(clientState.role, ShareRole::Idle);
    EXPECT_EQ(Title(), ui_text::kTitleIdleConnected);
}

TEST_F(WindowFixture, ChangeMenuChecksTheCurrentMonitorAndRestartsTheSession) {
    SetStandInMonitors({{1920, 1080}, {1280, 1024}, {2560, 1440}});
    Connect();
    clientState.role = ShareRole::Sharing;
    clientState.selectedMonitor = 1;
    UpdateTitleAndButtons();
    // Choosing the monitor already shared still restarts the capture session.
    for (int choice : {2001, 2002}) {
        menuChoice = choice;
        // A step of shareGeneration is what asks for a new capture session. It is read anew on
        // each pass because each pick raises it by one.
        uint64_t generation = clientState.shareGeneration;
        QTest::mouseClick(Button(clientState.changeMonitorButton), Qt::LeftButton);
        EXPECT_EQ(clientState.selectedMonitor, choice - 2000);
        EXPECT_EQ(clientState.shareGeneration, generation + 1);
        // The server has granted the share already, so a change of monitor stays inside the client
        // and sends nothing.
        EXPECT_TRUE(SentMessages().empty());
    }
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0].checked, (std::vector<bool>{false, true, false}));
    // The first pick, 2001, kept index 1, so the second menu still opened with the second entry
    // checked. Index 2 was chosen only when that menu returned.
    EXPECT_EQ(menus[1].checked, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(menus[1].anchor, clientState.changeMonitorButton);
    EXPECT_EQ(Title(), "실습실 화면 공유 - [공유 중: 모니터 3 (2560x1440, 오른쪽 2번째)]");
}

TEST_F(WindowFixture, ChangeMenuAfterTheShareEndedAsksForANewShare) {
    SetStandInMonitors({{1920, 1080}, {1280, 1024}});
    Connect();
    clientState.role = ShareRole::Sharing;
    UpdateTitleAndButtons();
    menuChoice = 2001;
    // The role changes between the click and the menu's return, as when the server ends the share
    // meanwhile. The handler therefore has to look at the role after the menu closes, not when the
    // button was pressed. The lambda captures nothing, which lets it convert to the plain function
    // pointer.
    whileMenuOpen = [] { clientState.role = ShareRole::Idle; };
    uint64_t generation = clientState.shareGeneration;
    QTest::mouseClick(Button(clientState.changeMonitorButton), Qt::LeftButton);
    EXPECT_EQ(clientState.selectedMonitor, 1);
    // No session is running any more, so there is none to restart; the pick turns into a request
    // to the server instead.
    EXPECT_EQ(clientState.shareGeneration, generation);
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ShareRequest});
}

TEST_F(WindowFixture, DismissedOrOutOfRangeChoicesChangeNothing) {
    SetStandInMonitors({{1920, 1080}, {1280, 1024}});
    Connect();
    UpdateTitleAndButtons();
    clientState.selectedMonitor = 1;
    // With two monitors the valid ids are 2000 and 2001. 0 is a dismissed menu, 1999 and 2002 lie
    // just outside the range at either end, and -1 checks that a negative value is not turned into
    // an index.
    for (int choice : {0, 1999, 2002, -1}) {
        menuChoice = choice;
        QTest::mouseClick(Button(clientState.shareButton), Qt::LeftButton);
        EXPECT_EQ(clientState.selectedMonitor, 1) << choice;
        EXPECT_TRUE(SentMessages().empty()) << choice;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowFixture, NoMonitorsShowsTheErrorBox) {
    SetStandInMonitors({});
    Connect();
    UpdateTitleAndButtons();
    // The client is connected here, so the click gets past the notice about the missing server and
    // reaches the empty monitor list.
    QTest::mouseClick(Button(clientState.shareButton), Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "연결된 모니터를 찾을 수 없습니다.");
    EXPECT_EQ(boxes[0].caption, "오류");
    EXPECT_EQ(boxes[0].icon, BoxIcon::Error);
    EXPECT_TRUE(menus.empty());
    EXPECT_TRUE(SentMessages().empty());
}

TEST_F(WindowFixture, StopSendsOneShareStopAndWaitsForTheServer) {
    Connect();
    clientState.role = ShareRole::Sharing;
    UpdateTitleAndButtons();
    std::string before = Title();
    QTest::mouseClick(Button(clientState.stopShareButton), Qt::LeftButton);
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ShareStop});
    // The client does not leave the role by itself: title, buttons and role stay as they are until
    // the server answers the ShareStop.
    EXPECT_EQ(clientState.role, ShareRole::Sharing);
    EXPECT_EQ(Title(), before);
    EXPECT_TRUE(Button(clientState.stopShareButton)->isVisible());
}

TEST_F(WindowFixture, ShareRequestAfterTheConnectionDroppedIsSilent) {
    SetStandInMonitors({{1920, 1080}});
    Connect();
    UpdateTitleAndButtons();
    menuChoice = 2000;
    // The connection is there when the button is clicked and gone when the menu returns, so the
    // request itself has to cope with the closed socket. It must also leave shareRequestPending
    // false, or the client would count on an answer that cannot come.
    whileMenuOpen = [] { CloseServerSocket(); };
    QTest::mouseClick(Button(clientState.shareButton), Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_FALSE(clientState.shareRequestPending) << "no request is waiting for an answer";
}

// sendEvent gives the press straight to the widget and returns once it is handled. Keyboard focus
// plays no part and the event loop need not run.
void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

TEST_F(WindowFixture, KeysF11TogglesEscOnlyLeavesOthersDoNothing) {
    // Each pass ends with full screen off, which the first Esc check of the next pass needs as its
    // start.
    for (ShareRole role : {ShareRole::Idle, ShareRole::Sharing, ShareRole::Viewing}) {
        SCOPED_TRACE(static_cast<int>(role));
        clientState.role = role;
        UpdateTitleAndButtons();
        Key(window.get(), Qt::Key_Escape);
        EXPECT_FALSE(clientState.fullScreen) << "Esc never enters full screen";
        Key(window.get(), Qt::Key_F11);
        EXPECT_TRUE(clientState.fullScreen);
        EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
        for (int other : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Tab, Qt::Key_F10, Qt::Key_A}) {
            Key(window.get(), other);
            EXPECT_TRUE(clientState.fullScreen) << other;
        }
        Key(window.get(), Qt::Key_Escape);
        EXPECT_FALSE(clientState.fullScreen);
        EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
        // Two presses in a row lead in and out again, so F11 alone also leaves full screen.
        Key(window.get(), Qt::Key_F11);
        Key(window.get(), Qt::Key_F11);
        EXPECT_FALSE(clientState.fullScreen);
    }
    // Space and Return on the window itself press no button.
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(menus.empty());
}

// Full screen goes to the monitor the window overlaps most, even when the
// window's centre lies off every monitor.
TEST(MonitorHoldingWindowTest, LargestOverlapElseNone) {
    const std::vector<QRect> sideBySide = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)};
    struct Case {
        QRect frame;
        int monitor;
    };
    // Overlap is measured as area. The frame at x = 1500 covers 420x640 = 268800 on the first
    // monitor and 604x620 = 374480 on the second, so the second wins. The frame at (1800, 600) is
    // wider on the second, 280 against 120, but only 120 high there: 33600 against 120x480 =
    // 57600, so the first wins.
    const Case cases[] = {
        {QRect(100, 100, 1024, 640), 0},   {QRect(2000, 50, 1024, 640), 1},
        {QRect(1500, 100, 1024, 640), 1},   // more on the second
        {QRect(1000, 100, 1024, 640), 0},   // more on the first
        {QRect(2800, 100, 1024, 640), 1},   // hangs off the right edge
        {QRect(1800, 600, 400, 1000), 0},   // centre below the second, in no monitor
        {QRect(4000, 100, 1024, 640), -1},  // on no monitor at all
        {QRect(-2000, 0, 800, 600), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MonitorHoldingWindow(c.frame, sideBySide), c.monitor)
            << c.frame.x() << "," << c.frame.y() << " " << c.frame.width() << "x"
            << c.frame.height();
    }
    EXPECT_EQ(MonitorHoldingWindow(QRect(0, 0, 10, 10), {}), -1);
}

TEST_F(WindowFixture, DoubleClickTogglesFullScreenOnlyWhileViewing) {
    for (ShareRole role : {ShareRole::Idle, ShareRole::Sharing}) {
        clientState.role = role;
        // The point lies below the button strip, whose buttons end above y = 40, so the double
        // click meets the window itself and not a button.
        QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
        EXPECT_FALSE(clientState.fullScreen) << static_cast<int>(role);
    }
    clientState.role = ShareRole::Viewing;
    QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
    EXPECT_TRUE(clientState.fullScreen);
    QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 300));
    EXPECT_FALSE(clientState.fullScreen);
}

TEST_F(WindowFixture, PostedMessagesReachTheWindowFromAnotherThread) {
    Connect();
    UpdateTitleAndButtons();
    // The role is set without UpdateTitleAndButtons, so the title is out of date on purpose. It
    // can change only when WM_APP_STATE_CHANGED is handled, which shows the moment of delivery.
    clientState.role = ShareRole::Viewing;
    std::thread worker([] {
        PostToMainWindow(WM_APP_STATE_CHANGED);
        PostToMainWindow(WM_APP_SHARE_DENIED);
        PostToMainWindow(WM_APP_SHARE_DENIED);
        PostToMainWindow(WM_APP_CAPTURE_FAILED);
        PostToMainWindow(WM_APP_FRAME_READY);
    });
    // After the join all five messages are queued, but this thread has not run its event loop yet.
    // A title that had changed by now would mean the worker had touched the window.
    worker.join();
    EXPECT_EQ(Title(), ui_text::kTitleIdleConnected) << "handled on the window thread only";
    QCoreApplication::processEvents();
    EXPECT_EQ(Title(), ui_text::kTitleViewing);
    // No hook is set, so each box closes at once and the second refusal finds none open. Two
    // refusals and one capture failure make three boxes; the state change and the ready frame show
    // none.
    ASSERT_EQ(boxes.size(), 3u) << "one box per refusal";
    for (int i : {0, 1}) {
        EXPECT_EQ(boxes[i].text, "이미 다른 사용자가 화면을 공유 중입니다.");
        EXPECT_EQ(boxes[i].caption, "알림");
        EXPECT_EQ(boxes[i].icon, BoxIcon::Information);
    }
    EXPECT_EQ(boxes[2].caption, "화면 공유 실패");
    EXPECT_EQ(boxes[2].icon, BoxIcon::Warning);
    EXPECT_EQ(boxes[2].text,
              "화면 캡처를 시작하지 못해 공유를 취소했습니다.\n(다른 화면 녹화/공유 프로그램이 "
              "실행 중이거나, 원격 데스크톱/보안 화면에서는 캡처가 안 될 수 있습니다.\nH.264 "
              "인코더 문제일 수도 있습니다. 자세한 원인: " +
                  ClientLogPath() + ")");
    EXPECT_EQ(clientState.role, ShareRole::Viewing) << "a refusal changes nothing";
    // The window is viewing, so a capture failure has no share to give back and no ShareStop goes
    // out.
    EXPECT_TRUE(SentMessages().empty());
}

// A modal box runs the event loop, which delivers the refusals that follow;
// they do not stack boxes on top of the open one. Other boxes still show.
TEST_F(WindowFixture, RefusalsWhileTheBoxIsOpenShowNoSecondBox) {
    Connect();
    // The first refusal opens its box, and this loop then delivers the 49 others and the capture
    // failure while it is open. The refusals are dropped and the failure gets its own box, which
    // makes two in all.
    whileBoxOpen = [] { QCoreApplication::processEvents(); };
    for (int i = 0; i < 50; ++i) {
        PostToMainWindow(WM_APP_SHARE_DENIED);
        // Placed in the middle, so refusals arrive both before and after the failure's box has
        // opened.
        if (i == 25)
            PostToMainWindow(WM_APP_CAPTURE_FAILED);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, ui_text::kShareDenied);
    EXPECT_EQ(boxes[1].caption, ui_text::kCaptionShareFailed);

    // Once it is closed, the next refusal has its box again.
    PostToMainWindow(WM_APP_SHARE_DENIED);
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, ui_text::kShareDenied);
    EXPECT_TRUE(SentMessages().empty());
}

TEST_F(WindowFixture, CaptureFailuresWhileTheBoxIsOpenShowNoSecondBox) {
    Connect();
    whileBoxOpen = [] { QCoreApplication::processEvents(); };
    for (int i = 0; i < 20; ++i)
        PostToMainWindow(WM_APP_CAPTURE_FAILED);
    QCoreApplication::processEvents();
    // The first failure opens the box; the other 19 arrive through the hook while it is open and
    // add nothing.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, ui_text::kCaptionShareFailed);
    PostToMainWindow(WM_APP_CAPTURE_FAILED);
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.size(), 2u) << "once closed, the next failure has its box again";
}

namespace {

// A capture source that never opens, and counts its tries.
std::atomic<int> failingOpens{0};
struct NeverOpens final : CaptureSource {
    OpenResult Open(const MonitorInfo&) override {
        ++failingOpens;
        OpenResult result;
        result.failedStep = OpenStep::Duplicate;
        result.code = 0x887A0004u;
        return result;
    }
    // These fill in the rest of the interface; a source that does not open has no image, pointer
    // or cursor to give.
    bool CreateStaging() override { return false; }
    AcquireResult Acquire(int) override { return {}; }
    bool ReadImage(uint8_t*) override { return false; }
    bool QueryPointer(PointerState&) override { return false; }
    bool QueryCursor(CursorImage&) override { return false; }
};

}  // namespace

// A server that granted the share and then ignores the ShareStop: the role
// stays Sharing. The user leaves the box open for seconds; the share is not
// tried again, so no second ShareStop and no second box, until the user
// picks a monitor again.
TEST_F(WindowFixture, GivenUpShareWaitsForTheUserWhileTheServerIgnoresTheStop) {
    failingOpens = 0;
    // Set before the capture thread starts, so that its very first try already gets the failing
    // source.
    SetCaptureSourceFactoryForTesting(
        []() -> std::unique_ptr<CaptureSource> { return std::make_unique<NeverOpens>(); });
    Connect();
    clientState.role = ShareRole::Sharing;  // as the grant sets it
    // The same step a pick in the monitor menu makes, here standing in for the start of the
    // granted share.
    ++clientState.shareGeneration;
    UpdateTitleAndButtons();
    std::thread capture(CaptureThread);
    // The box stays open 3 s; ten tries take 2 s and more, and an eleventh
    // would follow the give-up by 200 ms.
    whileBoxOpen = [] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // If the tries went on behind the open box, the count would climb towards 20 and end the
        // wait early. With the share given up it stays at 10 and the full 3 s pass.
        while (std::chrono::steady_clock::now() < until && failingOpens < 20) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QCoreApplication::processEvents();
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The hook runs inside processEvents, so once this loop sees the box recorded, the box has
    // also been closed again. The 60 s only bound a run in which no box comes.
    while (boxes.empty() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, ui_text::kCaptionShareFailed);
    EXPECT_EQ(failingOpens, 10);
    // SentMessages empties the socket as it reads, so the same check at the end of the test covers
    // the second round alone.
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ShareStop});

    // Picking the monitor again tries again (and gives up again).
    whileBoxOpen = nullptr;
    // The first entry is the monitor already selected. Picking it still starts a new session,
    // which is what allows the tries to begin again.
    menuChoice = kMenuIdBase;
    QTest::mouseClick(Button(clientState.changeMonitorButton), Qt::LeftButton);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (boxes.size() < 2 && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(boxes.size(), 2u);
    // The counter is not reset between the rounds: ten tries from the first and ten from the
    // second.
    EXPECT_EQ(failingOpens, 20);
    // The capture thread keeps running until this flag falls, so the join would not return without
    // it. The factory is put back after the join, when the thread can no longer ask for a source.
    clientState.running = false;
    capture.join();
    SetCaptureSourceFactoryForTesting(nullptr);
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ShareStop});
}

TEST_F(WindowFixture, ClosingStopsLoopsUnblocksTheReceiveAndWakesTheDecoder) {
    Connect();
    std::atomic<bool> decoderLeft{false};
    // Stands in for the decoding thread: it keeps waiting for packets and leaves only when the
    // wait reports Stopped.
    std::thread decoder([&] {
        std::shared_ptr<const VideoPacket> packet;
        bool last = false;
        while (WaitForVideoPacket(packet, last) != PacketWait::Stopped) {
        }
        decoderLeft = true;
    });
    window->close();
    EXPECT_FALSE(clientState.running);
    // The network thread's receive returns: its socket was shut down both ways.
    char byte;
    // A result of 0 means the end of the stream. The call may block, so without the shutdown it
    // would hang here, just as the network thread would.
    EXPECT_EQ(recv(clientState.serverSocket, &byte, 1, 0), 0);
    // The far end cannot write either, which shows that the reading side was shut down too.
    // MSG_NOSIGNAL turns the broken pipe into an error result; otherwise SIGPIPE would end the
    // whole test program.
    EXPECT_EQ(send(serverEnd, "x", 1, MSG_NOSIGNAL), -1);
    decoder.join();
    EXPECT_TRUE(decoderLeft);
}

}  // namespace

namespace {

// Shrunk as far as it goes, the window still holds every button of each
// role and one line of status text below the strip.
TEST_F(WindowFixture, SmallestWindowKeepsTheButtonsAndOneStatusLineWhole) {
    // Qt raises a requested size to the widget's minimum, so asking for 40x20 yields the smallest
    // size the window allows.
    window->resize(40, 20);
    const QSize smallest = window->size();
    EXPECT_EQ(smallest, QSize(kMinClientWidth, kMinClientHeight));
    // Viewing is left out because it shows none of these three buttons.
    for (ShareRole role : {ShareRole::Idle, ShareRole::Sharing}) {
        clientState.role = role;
        UpdateTitleAndButtons();
        for (void* handle : {clientState.shareButton, clientState.changeMonitorButton,
                             clientState.stopShareButton}) {
            if (Button(handle)->isVisible()) {
                EXPECT_TRUE(window->rect().contains(Button(handle)->geometry()))
                    << static_cast<int>(role) << " "
                    << Button(handle)->property("controlId").toInt();
            }
        }
    }
    // Measured with the window's own font settings, so a larger font or a longer strip that no
    // longer fits the minimum size fails here.
    const QFontMetrics line(MakeUiFont(kFontCellHeight, kFontWeight));
    EXPECT_LE(kTopStripHeight + line.height(), smallest.height());
    // The status text keeps a margin on both sides, so twice kStatusMargin is taken off the width
    // before the line is compared.
    EXPECT_LE(line.horizontalAdvance(QStringLiteral("서버에 연결되었습니다.")),
              smallest.width() - 2 * kStatusMargin);
}

}  // namespace
