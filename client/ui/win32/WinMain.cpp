// SPDX-License-Identifier: GPL-3.0-or-later
// The Client program on Windows: one window, three worker threads, and a
// fixed order of starting and stopping them.
#include <windows.h>

#include "WorkerThreads.h"
#include "codec/MediaTransform.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "core/ServerAddress.h"
#include "net/Sockets.h"
#include "win32/Win32Window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    const bool perMonitorDpi = MakeDpiAware();
    if (RaiseRunningWindow())
        return 0;
    StartSockets();
    const MediaResult hr = StartMediaPlatform();
    LogPrintf("==== Vantrel Client v2 start (MFStartup hr=0x%08X) ====", Hex(hr));
    if (MediaFailed(hr)) {
        // The window opens all the same and says what is missing.
        clientState.mediaPlatformMissing = true;
        LogPrintf(
            "Media: no Media Foundation (mfplat.dll): no viewing, no presenting (Windows N "
            "edition? Media Feature Pack needed)");
    }
    // Before any worker thread: $VANTREL_LAB_KEY or lab.key beside the program.
    clientState.lab = ChooseClientLab("", ProgramFolder());
    if (!perMonitorDpi)
        LogPrintf("UI: SetProcessDpiAwarenessContext failed; SetProcessDPIAware instead");

    HWND window = CreateMainWindow(instance);
    if (window == nullptr) {
        StopMediaPlatform();
        StopSockets();
        return 1;
    }
    ShowWindow(window, show);
    UpdateWindow(window);

    WorkerThreads threads;
    StartWorkerThreads(threads);
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (HandleWindowKeys(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    StopWorkerThreads(threads);
    StopMediaPlatform();
    StopSockets();
    return static_cast<int>(msg.wParam);
}
