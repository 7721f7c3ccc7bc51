// SPDX-License-Identifier: GPL-3.0-or-later
// A real main window on the current Qt platform, a socket pair standing in
// for the server connection, and scripted message boxes and menu.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "MainWindow.h"
#include "UiPlatform.h"
#include "core/ClientState.h"
#include "protocol/Protocol.h"

struct ShownBox {
    std::string text;
    std::string caption;
    BoxIcon icon;
};

struct ShownMenu {
    std::vector<std::string> items;
    std::vector<bool> checked;
    std::vector<int> ids;
    void* anchor = nullptr;  // the button the menu opens under
};

struct WindowFixture : ::testing::Test {
    static std::vector<ShownBox> boxes;
    static std::vector<ShownMenu> menus;
    // The command the scripted menu returns, and something to do while it
    // is "open".
    static int menuChoice;
    static void (*whileMenuOpen)();
    // Something to do while a message box is "open", such as running the
    // event loop as a modal box does.
    static void (*whileBoxOpen)();

    std::unique_ptr<MainWindow> window;
    int serverEnd = -1;  // the far end of the client's connection

    void SetUp() override;
    void TearDown() override;
    // Publishes one end of a socket pair as the server connection.
    void Connect();
    // Message types the client has written so far (none waiting: empty).
    std::vector<MessageType> SentMessages();
    QWidget* Button(void* handle) const { return static_cast<QWidget*>(handle); }
    std::string Title() const { return window->windowTitle().toStdString(); }
};
