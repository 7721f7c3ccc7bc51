// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "ShareControls.h"
#include "UiTexts.h"
#include "WindowContent.h"
#include "WindowSetUp.h"
#include "capture/MonitorList.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "win32/Win32Window.h"

namespace {

HFONT buttonFont = nullptr;  // made once, kept for the life of the process

// Null means there is no window; both callers test for it and then do nothing. The load() matters
// because PostToWindow reads the handle from worker threads.
HWND Window() {
    return static_cast<HWND>(clientState.mainWindow.load());
}

HWND MakeButton(HWND parent, int id, const char* text, const ButtonRect& r, bool visible) {
    DWORD style = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON | (visible ? WS_VISIBLE : 0);
    HWND button = CreateWindowExW(
        0, L"BUTTON", Wide(text).c_str(), style, r.x, r.y, r.width, r.height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), TRUE);
    return button;
}

// Runs on worker threads; PostMessageW is safe from any thread.
void PostToWindow(int message) {
    if (HWND w = Window())
        PostMessageW(w, static_cast<UINT>(message), 0, 0);
}

void OnCreate(HWND window) {
    if (buttonFont == nullptr)
        buttonFont = CreateWindowFont(kButtonFontCellHeight, kButtonFontWeight);
    AttachMainWindow(
        window,
        [](void* parent, int id, const char* text, const ButtonRect& rect, bool visible) -> void* {
            return MakeButton(static_cast<HWND>(parent), id, text, rect, visible);
        },
        PostToWindow);
    UpdateTitleAndButtons();
}

// The frame around the smallest client area (WindowContent.h).
void SetMinimumTrackSize(HWND window, MINMAXINFO* info) {
    RECT frame{0, 0, kMinClientWidth, kMinClientHeight};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
    info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
}

void OnDestroy() {
    // Cleared before the calls below, so a thread they wake finds running already false.
    // PostQuitMessage comes last and makes GetMessageW return 0 in WinMain.
    clientState.running = false;
    ShutdownServerSocket();
    WakeDecodeQueue();
    PostQuitMessage(0);
}

}  // namespace

std::wstring Wide(const std::string& text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return std::wstring();
    // The first call only measures. The byte count is passed explicitly, so n includes no
    // terminator: three Hangul syllables are 9 bytes in UTF-8 and give n = 3.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            OnCreate(window);
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_SIZE:
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            PaintMainWindow(window, dc);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_GETMINMAXINFO:
            SetMinimumTrackSize(window, reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_KEYDOWN:
            if (FullScreenHeldByTeacher())
                return 0;
            if (wParam == VK_F11 || (wParam == VK_ESCAPE && clientState.fullScreen))
                ToggleFullScreen(window);
            return 0;
        case WM_COMMAND:
            HandleCommand(LOWORD(wParam));
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (clientState.role == ShareRole::Viewing && !FullScreenHeldByTeacher())
                ToggleFullScreen(window);
            return 0;
        case WM_APP_FRAME_READY:
        case WM_APP_STATE_CHANGED:
        case WM_APP_SHARE_DENIED:
        case WM_APP_CAPTURE_FAILED:
        case WM_APP_TEACHER_NEWS:
            HandleAppMessage(static_cast<int>(message));
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND CreateMainWindow(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // CS_DBLCLKS is what makes the system send WM_LBUTTONDBLCLK at all.
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClassName;
    // The class stays registered for the process, so a later call fails here and CreateWindowExW
    // uses the class already there.
    RegisterClassExW(&wc);
    return CreateWindowExW(0, kWindowClassName, Wide(ui_text::kInitialTitle).c_str(),
                           WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 1024, 640, nullptr,
                           nullptr, instance, nullptr);
}

bool HandleWindowKeys(MSG* msg) {
    HWND window = Window();
    if (window == nullptr || (msg->hwnd != window && !IsChild(window, msg->hwnd)))
        return false;
    if (msg->message == WM_KEYDOWN) {
        // Full screen keys belong to the window whichever button has focus;
        // the dialog manager would turn Esc into a cancel command.
        if (msg->wParam == VK_F11 || msg->wParam == VK_ESCAPE) {
            SendMessageW(window, WM_KEYDOWN, msg->wParam, msg->lParam);
            return true;
        }
        // Enter presses the focused button (Space does by itself).
        if (msg->wParam == VK_RETURN && msg->hwnd != window) {
            SendMessageW(msg->hwnd, BM_CLICK, 0, 0);
            return true;
        }
    }
    // Tab and Shift+Tab move the focus along the buttons, drawn visibly.
    return IsDialogMessageW(window, msg) != 0;
}

bool MakeDpiAware() {
    // Looked up at run time: a system without it still starts.
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (set != nullptr && set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        return true;
    // Refused because the program's manifest set the awareness already.
    if (set != nullptr && GetLastError() == ERROR_ACCESS_DENIED)
        return true;
    SetProcessDPIAware();
    return false;
}
