// SPDX-License-Identifier: GPL-3.0-or-later
// The window by keyboard alone: Tab reaches every shown button, Space and
// Enter press the focused one, the share menu is chosen with the keys, and
// F11 and Esc keep working while a button has focus. Keys go where the
// toolkit sends them: to the focused widget.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "MonitorListStandIn.h"
#include "ShareControls.h"
#include "WindowFixture.h"

namespace {

struct KeyboardTest : WindowFixture {
    void SetUp() override {
        WindowFixture::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->setFocus(Qt::OtherFocusReason);
    }
    QWidget* Focus() const { return QApplication::focusWidget(); }
    void Press(int key) {
        QWidget* to = Focus() != nullptr ? Focus() : window.get();
        QTest::keyClick(to, static_cast<Qt::Key>(key));
    }
    // Tabs until handle has focus; false after a full round without it.
    bool TabTo(void* handle) {
        for (int i = 0; i < 5 && Focus() != Button(handle); ++i)
            Press(Qt::Key_Tab);
        return Focus() == Button(handle);
    }
};

// A fresh window holds the focus itself: no button is pressed by a stray
// Space, and the first Tab goes to the first button.
TEST(KeyboardStartTest, TheNewWindowHasTheFocusItself) {
    ResetClientStateForTesting();
    std::unique_ptr<MainWindow> window(CreateMainWindow());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), window.get());
    window.reset();
    ResetClientStateForTesting();
}

TEST_F(KeyboardTest, TabSpaceAndEnterWorkTheButtonsAndF11StillReachesTheWindow) {
    Connect();
    UpdateTitleAndButtons();
    ASSERT_EQ(Focus(), window.get());
    Press(Qt::Key_Tab);
    ASSERT_EQ(Focus(), Button(clientState.shareButton));
    EXPECT_TRUE(Button(clientState.shareButton)->hasFocus()) << "drawn with its focus frame";

    Press(Qt::Key_F11);
    EXPECT_TRUE(clientState.fullScreen);
    Press(Qt::Key_Escape);
    EXPECT_FALSE(clientState.fullScreen);

    menuChoice = kMenuIdBase;
    ASSERT_TRUE(TabTo(clientState.shareButton));
    Press(Qt::Key_Space);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].anchor, clientState.shareButton);
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ShareRequest});
    ASSERT_TRUE(TabTo(clientState.shareButton));
    Press(Qt::Key_Return);
    EXPECT_EQ(menus.size(), 2u) << "Enter presses the button too";
    SentMessages();

    // While sharing: the monitor button and then the stop button.
    clientState.role = ShareRole::Sharing;
    UpdateTitleAndButtons();
    ASSERT_TRUE(TabTo(clientState.changeMonitorButton));
    Press(Qt::Key_Tab);
    ASSERT_EQ(Focus(), Button(clientState.stopShareButton)) << "the next Tab";
    Press(Qt::Key_Space);
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ShareStop});
}

// The toolkit's own menu: the arrow keys move along it (the first Down
// highlights the first line) and Enter chooses.
TEST_F(KeyboardTest, TheShareMenuIsChosenWithTheArrowKeysAndEnter) {
    const UiPlatform scripted = uiPlatform();
    ResetUiPlatform();
    auto realMenu = uiPlatform().trackPopupMenu;
    uiPlatform() = scripted;
    uiPlatform().trackPopupMenu = realMenu;
    SetStandInMonitors({{1920, 1080}, {1280, 1024}, {2560, 1440}});
    Connect();
    UpdateTitleAndButtons();
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr)
            return;
        seen = true;
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    // Closes a menu the keys left open, so the test ends either way.
    QTimer::singleShot(5000, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    ASSERT_TRUE(TabTo(clientState.shareButton));
    Press(Qt::Key_Space);
    EXPECT_TRUE(seen);
    EXPECT_EQ(clientState.selectedMonitor, 1) << "the second line";
    EXPECT_EQ(SentMessages(), std::vector<MessageType>{MessageType::ShareRequest});
}

}  // namespace
