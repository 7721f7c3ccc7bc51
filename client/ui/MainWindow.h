// SPDX-License-Identifier: GPL-3.0-or-later
// The single main window: its buttons, and the handling of the worker
// threads' posted messages and of the user's clicks and keys.
#pragma once

#include <QWidget>
#include <string>

#include "ShareControls.h"
#include "WindowContent.h"

struct MainWindow : QWidget {
    MainWindow();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// Creates the window with its buttons, publishes it and its buttons in
// clientState, reads the monitors and sets the first state title; installs
// the poster through which the worker threads reach it.
MainWindow* CreateMainWindow();

// The handlers, callable on their own so tests can drive them (the
// commands and posted messages are in ShareControls.h).
void HandleKeyDown(int key);
// What closing the window does: stop the threads' loops, unblock the
// network and decode threads, leave the event loop.
void HandleDestroy();
