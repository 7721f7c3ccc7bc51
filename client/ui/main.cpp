// SPDX-License-Identifier: GPL-3.0-or-later
// The Client program: one window, three worker threads, and a fixed order
// of starting and stopping them.
#include <unistd.h>
#include <QApplication>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "GraphicalSession.h"
#include "LabKeyOption.h"
#include "MainWindow.h"
#include "ProgramHelp.h"
#include "SingleInstance.h"
#include "WorkerThreads.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "core/ServerAddress.h"
#include "net/Sockets.h"
#include "process/MemoryRelease.h"
#include "process/ProgramOptions.h"

namespace {

std::atomic<bool> windowCreated{false};
QtMessageHandler defaultMessageHandler = nullptr;

// The toolkit ends the process by abort() when it cannot reach a display;
// before the window exists that is "window cannot be created": exit code 1.
void MessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && !windowCreated) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::_Exit(1);
    }
    if (defaultMessageHandler != nullptr)
        defaultMessageHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string labKeyOption = TakeLabKeyOption(argc, argv);
    // Answered before the toolkit or anything else starts: no window, no log.
    int answered = AnswerProgramOptions(argc, argv, ClientHelpText(), stdout, stderr);
    if (answered >= 0)
        return answered;
    ReturnFreedMemoryToSystem();
    // Window sizes and coordinates are device pixels, as on an unscaled
    // desktop; the picture is painted at device resolution either way.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // On Linux this only ignores SIGPIPE, so that no write to a connection
    // the server has closed can end the program, whichever library makes it
    // (the sockets layer and the lab channel already send without the
    // signal). Nothing needs starting for the codec.
    StartSockets();
    LogPrintf("==== Vantrel Client v2 start (decoder library ready) ====");
    // Before any worker thread: the lab is fixed for the process's life.
    clientState.lab = ChooseClientLab(labKeyOption, ProgramFolder());
    if (!GraphicalSessionReachable()) {
        LogPrintf("UI: no graphical session (DISPLAY, WAYLAND_DISPLAY)");
        std::fputs(kNoGraphicalSessionText, stderr);
        return 1;
    }

    defaultMessageHandler = qInstallMessageHandler(MessageHandler);
    // The toolkit sees only the program's name, so its own options
    // (-platform, -display, -reverse, ...) do not apply.
    int toolkitArgc = 1;
    QApplication app(toolkitArgc, argv);
    app.setQuitOnLastWindowClosed(false);  // closing runs HandleDestroy, which quits
    const SessionClaim claim = ClaimDesktopSession();
    if (claim == SessionClaim::Raised) {
        LogPrintf("UI: a Client already runs on this desktop; its window was raised");
        return 0;
    }
    if (claim == SessionClaim::Unguarded)
        LogPrintf("UI: the desktop's single-window name gave no answer; a second window may open");
    if (!LoadToolkitTranslations())
        LogPrintf("UI: the toolkit's Korean translations are not installed");
    MainWindow* window = CreateMainWindow();
    windowCreated = true;
    window->show();

    WorkerThreads threads;
    StartWorkerThreads(threads);
    int code = app.exec();
    StopWorkerThreads(threads);
    clientState.mainWindow = nullptr;
    delete window;
    return code;
}
