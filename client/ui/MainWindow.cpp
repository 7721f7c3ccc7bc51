// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <string>

#include "FullScreen.h"
#include "Painting.h"
#include "ShareControls.h"
#include "UiFont.h"
#include "UiTexts.h"
#include "WindowSetUp.h"
#include "capture/CaptureFailure.h"
#include "capture/MonitorList.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"

namespace {

QWidget* Window() {
    return static_cast<QWidget*>(clientState.mainWindow.load());
}

void FocusWindow() {
    if (QWidget* w = Window())
        w->setFocus(Qt::OtherFocusReason);
}

QPushButton* MakeButton(QWidget* parent, int id, const char* text, const ButtonRect& r,
                        bool visible) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setProperty("controlId", id);
    button->setGeometry(r.x, r.y, r.width, r.height);
    button->setFont(MakeUiFont(kButtonFontCellHeight, kButtonFontWeight));
    // Reached with Tab, pressed with Space or Enter (an auto-default button
    // takes Enter); a mouse click leaves the focus where it is. Keys a
    // button does not use (F11, Esc) go on to the main window.
    button->setFocusPolicy(Qt::TabFocus);
    button->setAutoDefault(true);
    button->setVisible(visible);
    QObject::connect(button, &QPushButton::clicked, [id] { HandleCommand(id); });
    return button;
}

// Runs on worker threads: the window outlives them (it is destroyed only
// after they are joined), and postEvent is safe from any thread.
void PostToWindow(int message) {
    if (QWidget* w = Window()) {
        QCoreApplication::postEvent(w, new QEvent(static_cast<QEvent::Type>(message)));
    }
}

// When the current paint began and ended, for the debug stamps.
int64_t paintStart = 0;
int64_t paintEnd = 0;

bool IsAppMessage(int type) {
    return type >= WM_APP_FRAME_READY && type <= kLastAppMessage;
}

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle(QString::fromUtf8(ui_text::kInitialTitle));
    // Every pixel comes from the paint handler; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    setMinimumSize(kMinClientWidth, kMinClientHeight);
    resize(1024, 640);
}

bool MainWindow::event(QEvent* e) {
    int type = static_cast<int>(e->type());
    if (IsAppMessage(type)) {
        HandleAppMessage(type);
        return true;
    }
    if (e->type() == QEvent::KeyPress) {
        // Tab and Shift+Tab move the focus along the buttons; nothing else
        // gets default handling (no shortcuts).
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            return QWidget::event(e);
        HandleKeyDown(key);
        return true;
    }
    if (e->type() == QEvent::UpdateRequest && LogDebugEnabled()) {
        // The toolkit paints and hands the back buffer to the display here.
        paintEnd = 0;
        bool handled = QWidget::event(e);
        if (paintEnd != 0) {
            LogDebug("Window: stamps start=%lld painted=%lld flushed=%lld",
                     static_cast<long long>(paintStart), static_cast<long long>(paintEnd),
                     static_cast<long long>(MonotonicNs()));
        }
        return handled;
    }
    return QWidget::event(e);
}

void MainWindow::paintEvent(QPaintEvent*) {
    paintStart = MonotonicNs();
    {
        QPainter painter(this);
        PaintMainWindow(this, painter);
    }
    paintEnd = MonotonicNs();
}

void MainWindow::resizeEvent(QResizeEvent*) {
    update();
}

void MainWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        FocusWindow();
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && clientState.role == ShareRole::Viewing &&
        !FullScreenHeldByTeacher()) {
        ToggleFullScreen(this);
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    e->accept();
    HandleDestroy();
}

MainWindow* CreateMainWindow() {
    auto* window = new MainWindow();
    AttachMainWindow(
        static_cast<QWidget*>(window),
        [](void* parent, int id, const char* text, const ButtonRect& rect, bool visible) -> void* {
            return MakeButton(static_cast<QWidget*>(parent), id, text, rect, visible);
        },
        PostToWindow);
    UpdateTitleAndButtons();
    // Keys go to the window itself from the start; a button gets the focus
    // only by Tab (else the toolkit hands it to the first button).
    window->setFocus(Qt::OtherFocusReason);
    return window;
}

void HandleKeyDown(int key) {
    QWidget* window = Window();
    if (window == nullptr || FullScreenHeldByTeacher())
        return;
    if (key == Qt::Key_F11) {
        ToggleFullScreen(window);
    } else if (key == Qt::Key_Escape && clientState.fullScreen) {
        ToggleFullScreen(window);
    }
}

void HandleDestroy() {
    clientState.running = false;
    ShutdownServerSocket();
    WakeDecodeQueue();
    QCoreApplication::quit();
}
