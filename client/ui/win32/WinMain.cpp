// SPDX-License-Identifier: GPL-3.0-or-later
// The Client program on Windows: one window, three worker threads, and a
// fixed order of starting and stopping them.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <string>
#include <vector>

#include "LabKeyOption.h"
#include "WorkerThreads.h"
#include "codec/MediaTransform.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "core/ServerAddress.h"
#include "net/Sockets.h"
#include "win32/Win32Window.h"

namespace {

std::string Utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// --lab-key FILE from the command line, as the Linux program takes it; the
// path in UTF-8.
std::string LabKeyOptionOfCommandLine() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return {};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = count;
    return TakeLabKeyOption(argc, argv.data());
}

}  // namespace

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
    // Before any worker thread: --lab-key, $VANTREL_LAB_KEY or lab.key
    // beside the program.
    clientState.lab = ChooseClientLab(LabKeyOptionOfCommandLine(), ProgramFolder());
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
