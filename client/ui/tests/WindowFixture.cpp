// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFixture.h"

#include <unistd.h>
#include <QCoreApplication>
#include <cerrno>

#include "MonitorListStandIn.h"

// These are static because ScriptedBox and ScriptedMenu are plain functions installed in
// uiPlatform() and have no fixture object to reach. Static values outlast a test, so SetUp puts
// each of them back to its start value.
std::vector<ShownBox> WindowFixture::boxes;
std::vector<ShownMenu> WindowFixture::menus;
int WindowFixture::menuChoice = 0;
void (*WindowFixture::whileMenuOpen)() = nullptr;
void (*WindowFixture::whileBoxOpen)() = nullptr;

namespace {

void ScriptedBox(void*, const std::string& text, const std::string& caption, BoxIcon icon) {
    // The box is recorded before the hook runs, so boxes that a hook's event loop brings up land
    // after it, in opening order.
    WindowFixture::boxes.push_back({text, caption, icon});
    if (WindowFixture::whileBoxOpen != nullptr)
        WindowFixture::whileBoxOpen();
}

int ScriptedMenu(void*, void* anchor, const std::vector<MenuEntry>& entries) {
    ShownMenu shown;
    shown.anchor = anchor;
    for (const MenuEntry& e : entries) {
        shown.items.push_back(e.text);
        shown.checked.push_back(e.checked);
        shown.ids.push_back(e.id);
    }
    WindowFixture::menus.push_back(shown);
    if (WindowFixture::whileMenuOpen != nullptr)
        WindowFixture::whileMenuOpen();
    // Read after the hook, so a hook may still change the choice.
    return WindowFixture::menuChoice;
}

}  // namespace

void WindowFixture::SetUp() {
    ResetClientStateForTesting();
    SetStandInMonitors({{1920, 1080}});
    boxes.clear();
    menus.clear();
    menuChoice = 0;
    whileMenuOpen = nullptr;
    whileBoxOpen = nullptr;
    uiPlatform().messageBox = ScriptedBox;
    uiPlatform().trackPopupMenu = ScriptedMenu;
    window.reset(CreateMainWindow());
    window->show();
}

void WindowFixture::TearDown() {
    InstallPostFunction(nullptr);
    CloseServerSocket();
    if (serverEnd >= 0)
        close(serverEnd);
    window.reset();
    // A null receiver drops the queued events of every object, so no message posted in one test is
    // delivered in the next.
    QCoreApplication::removePostedEvents(nullptr);
    ResetClientStateForTesting();
    ResetUiPlatform();
}

void WindowFixture::Connect() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    PublishServerSocket(fds[0]);
    serverEnd = fds[1];
}

std::vector<MessageType> WindowFixture::SentMessages() {
    std::vector<MessageType> types;
    uint8_t header[kFrameHeaderSize];
    // SendFrame writes before it returns, so whatever was sent is waiting.
    while (recv(serverEnd, header, sizeof(header), MSG_DONTWAIT | MSG_WAITALL) ==
           static_cast<ssize_t>(sizeof(header))) {
        FrameHeader h = UnpackFrameHeader(header);
        EXPECT_EQ(h.magic, kFrameMagic);
        // Only messages without a payload are expected; payload bytes would be taken for the next
        // header.
        EXPECT_EQ(h.length, 0u);
        types.push_back(static_cast<MessageType>(h.type));
    }
    return types;
}
