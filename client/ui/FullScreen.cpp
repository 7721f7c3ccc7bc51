// SPDX-License-Identifier: GPL-3.0-or-later
#include "FullScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdint>

#include "core/ClientState.h"

namespace {

// What full screen replaced, for leaving it; window thread only.
struct SavedPlacement {
    QRect geometry;        // the window's place and size before entering
    QRect normalGeometry;  // where a maximized window goes back to
    Qt::WindowStates states;
};
SavedPlacement savedPlacement;

}  // namespace

int MonitorHoldingWindow(const QRect& frame, const std::vector<QRect>& monitors) {
    int best = -1;
    int64_t bestArea = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        QRect overlap = frame.intersected(monitors[i]);
        int64_t area = static_cast<int64_t>(overlap.width()) * overlap.height();
        if (!overlap.isEmpty() && area > bestArea) {
            best = static_cast<int>(i);
            bestArea = area;
        }
    }
    return best;
}

void ToggleFullScreen(QWidget* window) {
    if (!clientState.fullScreen) {
        savedPlacement.geometry = window->geometry();
        savedPlacement.normalGeometry = window->normalGeometry();
        savedPlacement.states = window->windowState();
        // Full screen on the monitor that holds the window, else the primary.
        // A window half off the desktop has its centre on no monitor, yet it
        // is still on the one it overlaps.
        QList<QScreen*> screens = QGuiApplication::screens();
        std::vector<QRect> monitors;
        for (QScreen* s : screens)
            monitors.push_back(s->geometry());
        int holding = MonitorHoldingWindow(window->frameGeometry(), monitors);
        QScreen* screen = holding >= 0 ? screens[holding] : QGuiApplication::primaryScreen();
        if (window->windowHandle() != nullptr && screen != nullptr) {
            window->windowHandle()->setScreen(screen);
        }
        // A desktop without a window manager ignores the full-screen state;
        // covering the monitor first gives the same result there, and a
        // manager replaces it with its own full screen. (Setting the
        // geometry afterwards would end the full-screen state.)
        if (screen != nullptr)
            window->setGeometry(screen->geometry());
        window->setWindowState((savedPlacement.states & ~Qt::WindowMaximized) |
                               Qt::WindowFullScreen);
        clientState.fullScreen = true;
    } else {
        // Back to a normal window at its old place first, then maximized
        // again if it was: the manager then remembers the right size to
        // return to when the user un-maximizes.
        bool maximized = savedPlacement.states & Qt::WindowMaximized;
        window->setWindowState(savedPlacement.states &
                               ~(Qt::WindowFullScreen | Qt::WindowMaximized));
        window->setGeometry(maximized ? savedPlacement.normalGeometry : savedPlacement.geometry);
        if (maximized)
            window->setWindowState(savedPlacement.states & ~Qt::WindowFullScreen);
        clientState.fullScreen = false;
    }
}
