#include <windows.h>

#include "NoticeBoxes.h"
#include "UiTexts.h"
#include "WindowContent.h"
#include "WindowSetUp.h"
#include "capture/MonitorList.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "win32/Win32Window.h"

namespace {

HFONT buttonFont = nullptr;  // made once, kept for the life of the process

HWND Window() {
    return static_cast<HWND>(clientState.mainWindow.load());
}

void FocusWindow() {
    if (HWND w = Window())
        SetFocus(w);
}

HWND MakeButton(HWND parent, int id, const char* text, const ButtonRect& r, bool visible) {
    DWORD style = WS_CHILD | BS_PUSHBUTTON | (visible ? WS_VISIBLE : 0);
    HWND button = CreateWindowExW(
        0, L"BUTTON", Wide(text).c_str(), style, r.x, r.y, r.width, r.height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), TRUE);
    return button;
}

void Box(HWND owner, const std::string& text, const char* caption, UINT icon) {
    MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | icon);
}

// Runs on worker threads; PostMessageW is safe from any thread.
void PostToWindow(int message) {
    if (HWND w = Window())
        PostMessageW(w, static_cast<UINT>(message), 0, 0);
}

void OnCreate(HWND window) {
    if (buttonFont == nullptr) {
        buttonFont = CreateFontW(kButtonFontCellHeight, 0, 0, 0, kButtonFontWeight, FALSE, FALSE,
                                 FALSE, HANGUL_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 CLEARTYPE_QUALITY, 0, L"맑은 고딕");
    }
    AttachMainWindow(
        window,
        [](void* parent, int id, const char* text, const ButtonRect& rect, bool visible) -> void* {
            return MakeButton(static_cast<HWND>(parent), id, text, rect, visible);
        },
        PostToWindow);
    UpdateTitleAndButtons();
}

void OnCommand(HWND window, int id) {
    if (id == kShareButtonId) {
        if (!clientState.connected) {
            Box(window, ui_text::kNotConnected, ui_text::kCaptionNotice, MB_ICONINFORMATION);
        } else {
            ShowShareMenu(window, static_cast<HWND>(clientState.shareButton), false);
        }
    } else if (id == kChangeMonitorButtonId) {
        ShowShareMenu(window, static_cast<HWND>(clientState.changeMonitorButton), true);
    } else if (id == kStopShareButtonId) {
        // The role changes only when the server answers with ShareIdle.
        SendFrame(MessageType::ShareStop);
    }
    FocusWindow();
}

void OnDestroy() {
    clientState.running = false;
    ShutdownServerSocket();
    WakeDecodeQueue();
    PostQuitMessage(0);
}

}  // namespace

std::wstring Wide(const std::string& text) {
    if (text.empty())
        return std::wstring();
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
        case WM_APP_FRAME_READY:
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
        case WM_KEYDOWN:
            if (wParam == VK_F11 || (wParam == VK_ESCAPE && clientState.fullScreen))
                ToggleFullScreen(window);
            return 0;
        case WM_COMMAND:
            OnCommand(window, LOWORD(wParam));
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (clientState.role == ShareRole::Viewing)
                ToggleFullScreen(window);
            return 0;
        case WM_APP_STATE_CHANGED:
            UpdateTitleAndButtons();
            return 0;
        case WM_APP_SHARE_DENIED:
            ShowNoticeBoxOnce(NoticeBox::ShareDenied, [window] {
                Box(window, ui_text::kShareDenied, ui_text::kCaptionNotice, MB_ICONINFORMATION);
            });
            return 0;
        case WM_APP_CAPTURE_FAILED:
            ShowNoticeBoxOnce(NoticeBox::CaptureFailed, [window] {
                Box(window, CaptureFailedText(), ui_text::kCaptionShareFailed, MB_ICONWARNING);
            });
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND CreateMainWindow(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClassName;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, kWindowClassName, Wide(ui_text::kInitialTitle).c_str(),
                           WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 1024, 640, nullptr,
                           nullptr, instance, nullptr);
}

bool MakeDpiAware() {
    // Looked up at run time: a system without it still starts.
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (set != nullptr && set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        return true;
    SetProcessDPIAware();
    return false;
}
