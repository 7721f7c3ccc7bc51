#include "ShareControls.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <vector>

#include "UiPlatform.h"
#include "UiTexts.h"
#include "capture/MonitorList.h"

namespace {

QWidget* Widget(void* handle) {
    return static_cast<QWidget*>(handle);
}

QRect QtRect(const ButtonRect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

void Place(void* button, bool shown, const QRect& where) {
    QWidget* w = Widget(button);
    if (w == nullptr)
        return;
    if (shown) {
        w->setGeometry(where);
        w->show();
    } else {
        w->hide();
    }
}

// What full screen replaced, for leaving it; window thread only.
struct SavedPlacement {
    QRect geometry;        // the window's place and size before entering
    QRect normalGeometry;  // where a maximized window goes back to
    Qt::WindowStates states;
};
SavedPlacement savedPlacement;

}  // namespace

void UpdateTitleAndButtons() {
    QWidget* window = Widget(clientState.mainWindow);
    if (window == nullptr)
        return;
    ShareRole role = clientState.role;
    bool idle = role == ShareRole::Idle;
    bool sharing = role == ShareRole::Sharing;
    // Hide before showing so two buttons never overlap for a moment.
    if (!idle)
        Place(clientState.shareButton, false, {});
    if (!sharing) {
        Place(clientState.changeMonitorButton, false, {});
        Place(clientState.stopShareButton, false, {});
    }
    if (idle)
        Place(clientState.shareButton, true, QtRect(kShareButtonRect));
    if (sharing) {
        Place(clientState.changeMonitorButton, true, QtRect(kChangeMonitorButtonRect));
        Place(clientState.stopShareButton, true, QtRect(kStopShareButtonRect));
    }
    window->setWindowTitle(QString::fromStdString(
        StateTitle(role, clientState.connected, clientState.selectedMonitor)));
    if (!idle && !sharing)
        window->setFocus(Qt::OtherFocusReason);
    window->update();
}

void ShowShareMenu(QWidget* owner, QWidget* anchor, bool changing) {
    RefreshMonitorList();
    std::vector<MonitorInfo> list = CopyMonitorList();
    if (list.empty()) {
        uiPlatform().messageBox(owner, ui_text::kNoMonitors, ui_text::kCaptionError,
                                BoxIcon::Error);
        return;
    }
    QMenu menu(owner);
    menu.setFont(MakeUiFont(15, 400));  // the buttons' Korean face
    int current = clientState.selectedMonitor;
    for (size_t i = 0; i < list.size(); ++i) {
        QAction* item = menu.addAction(QString::fromStdString(list[i].name));
        item->setData(kMenuIdBase + static_cast<int>(i));
        if (changing && static_cast<int>(i) == current) {
            item->setCheckable(true);
            item->setChecked(true);
        }
    }
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    owner->activateWindow();
    int result = uiPlatform().trackPopupMenu(menu, at);
    if (result < kMenuIdBase || result >= kMenuIdBase + static_cast<int>(list.size()))
        return;

    clientState.selectedMonitor = result - kMenuIdBase;
    // The role may have changed while the menu was open; read it now.
    if (changing && clientState.role == ShareRole::Sharing) {
        ++clientState.shareGeneration;
        UpdateTitleAndButtons();
    } else {
        RequestShare();
    }
}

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
