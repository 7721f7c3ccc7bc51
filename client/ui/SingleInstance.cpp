// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's name is an abstract local socket (no file is left behind
// when the holder dies), named after the user and the displays the process
// draws on; a connection to it means "raise your window".
#include "SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <QWidget>
#include <cstdlib>

#include "core/ClientLog.h"
#include "core/ClientState.h"

namespace {

constexpr int kConnectMs = 3000;

QString DesktopName() {
    auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return QString::fromLocal8Bit(value != nullptr ? value : "");
    };
    // Both: a Wayland desktop's XWayland apps see the same pair, while X
    // programs started elsewhere with a stray WAYLAND_DISPLAY still differ
    // by their DISPLAY.
    return QStringLiteral("vantrel-client-%1-%2-%3")
        .arg(getuid())
        .arg(env("WAYLAND_DISPLAY"), env("DISPLAY"));
}

// Anyone on the machine may use an abstract name; only our own user counts.
bool PeerIsThisUser(qintptr fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == getuid();
}

void RaiseMainWindow() {
    auto* window = static_cast<QWidget*>(clientState.mainWindow.load());
    if (window == nullptr)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

// Each connection is answered at once and closed: nothing is read from it.
void AnswerLaterStarts(QLocalServer* server) {
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* later = server->nextPendingConnection()) {
            if (PeerIsThisUser(later->socketDescriptor())) {
                LogPrintf("UI: the Client was started again on this desktop; raising the window");
                RaiseMainWindow();
            }
            later->abort();
            later->deleteLater();
        }
    });
}

bool AskHolderToRaise(const QString& name) {
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectMs) || !PeerIsThisUser(socket.socketDescriptor()))
        return false;
    socket.disconnectFromServer();
    return true;
}

}  // namespace

SessionClaim ClaimDesktopSession() {
    const QString name = DesktopName();
    // Lives as long as the process: it is the claim.
    static QLocalServer* server = nullptr;
    server = new QLocalServer();
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (server->listen(name)) {
        AnswerLaterStarts(server);
        return SessionClaim::First;
    }
    delete server;
    server = nullptr;
    if (AskHolderToRaise(name))
        return SessionClaim::Raised;
    return SessionClaim::Unguarded;
}
