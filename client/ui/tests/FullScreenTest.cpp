// SPDX-License-Identifier: GPL-3.0-or-later
// Full screen on a real X display: the window covers its monitor and comes
// back to exactly where it was.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTest>
#include <functional>

#include "FullScreen.h"
#include "MonitorListStandIn.h"
#include "ShareControls.h"
#include "WindowFixture.h"

namespace {

// Lets the X server and the toolkit settle until done() or 10 s pass.
bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // done() comes before the time check, so a condition that already holds returns at once, and
    // one that comes true during the last wait still counts.
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        // Runs the event loop while waiting; a plain sleep would keep the window from handling the
        // X server's answers.
        QTest::qWait(20);
    }
    return true;
}

// sendEvent delivers straight to the widget, whatever has the keyboard focus, and returns after
// the handler has run. That is why the tests can check clientState.fullScreen right after it
// without waiting.
void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

using FullScreenTest = WindowFixture;

TEST_F(FullScreenTest, CoversTheMonitorAndRestoresTheExactGeometry) {
    // Another platform plugin, such as offscreen, would not put the window on an X server at all.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Differs in size from the 1024x640 the window starts with, so a restore that fell back to the
    // starting size would fail.
    const QRect before(120, 90, 800, 500);
    window->setGeometry(before);
    // The X server applies a new geometry some time after the request, so F11 is held back until
    // the window really is there.
    ASSERT_TRUE(WaitFor([&] { return window->geometry() == before; }))
        << window->geometry().x() << "," << window->geometry().y();
    QRect monitor = window->screen()->geometry();

    Key(window.get(), Qt::Key_F11);
    EXPECT_TRUE(clientState.fullScreen);
    EXPECT_TRUE(WaitFor([&] { return window->geometry() == monitor; }))
        << window->geometry().width() << "x" << window->geometry().height();
    EXPECT_TRUE(window->isFullScreen());
    // The buttons keep their visibility.
    EXPECT_TRUE(Button(clientState.shareButton)->isVisible());

    Key(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(clientState.fullScreen);
    EXPECT_TRUE(WaitFor([&] { return window->geometry() == before; }))
        << window->geometry().x() << "," << window->geometry().y() << " "
        << window->geometry().width() << "x" << window->geometry().height();
    EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
}

TEST_F(FullScreenTest, MaximizedWindowComesBackMaximized) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->showMaximized();
    ASSERT_TRUE(WaitFor([&] { return window->isMaximized(); }));
    // Taken as the reference before full screen; the window must return to this rectangle, not
    // only to the maximized state.
    QRect maximized = window->geometry();
    ToggleFullScreen(window.get());
    ASSERT_TRUE(WaitFor([&] { return window->isFullScreen(); }));
    ToggleFullScreen(window.get());
    // Window states are flags that can be set together, so isMaximized() alone could hold while
    // the window is still full screen.
    EXPECT_TRUE(WaitFor([&] { return window->isMaximized() && !window->isFullScreen(); }));
    EXPECT_TRUE(WaitFor([&] { return window->geometry() == maximized; }));
    // Leaving maximized afterwards still finds the size from before.
    window->showNormal();
    // Nothing in this test resized the window before showMaximized, so its normal size is still
    // the starting one. Only the size is compared, not the position.
    EXPECT_TRUE(WaitFor([&] { return window->size() == QSize(1024, 640); }))
        << window->size().width() << "x" << window->size().height();
}

// The share a viewer watched in full screen ends: the window comes back to
// where it was, and a later F11 works as before.
TEST_F(FullScreenTest, EndOfTheViewingLeavesFullScreen) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect before(100, 80, 820, 520);
    window->setGeometry(before);
    ASSERT_TRUE(WaitFor([&] { return window->geometry() == before; }));
    clientState.role = ShareRole::Viewing;
    HandleAppMessage(WM_APP_STATE_CHANGED);
    Key(window.get(), Qt::Key_F11);
    ASSERT_TRUE(WaitFor([&] { return window->isFullScreen(); }));

    clientState.role = ShareRole::Idle;
    HandleAppMessage(WM_APP_STATE_CHANGED);
    EXPECT_FALSE(clientState.fullScreen);
    EXPECT_TRUE(WaitFor([&] { return !window->isFullScreen() && window->geometry() == before; }))
        << window->geometry().x() << "," << window->geometry().y() << " "
        << window->geometry().width() << "x" << window->geometry().height();
    EXPECT_TRUE(Button(clientState.shareButton)->isVisible());
    Key(window.get(), Qt::Key_F11);
    EXPECT_TRUE(clientState.fullScreen) << "F11 enters again, in any role";
}

}  // namespace
