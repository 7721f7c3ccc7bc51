// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows main window with the real USER32 and GDI (under Wine or on
// Windows): titles and buttons per role, painting, the message boxes and
// the share menu with their Korean texts, full screen and closing.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSockets.h"
#include "TestSupport.h"
#include "UiPlatform.h"
#include "UiTexts.h"
#include "WindowContent.h"
#include "capture/MonitorList.h"
#include "capture/Win32Handles.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"
#include "core/PresenterState.h"
#include "protocol/TeacherMessages.h"
#include "win32/Win32Window.h"

namespace {

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The program's own loop (WinMain.cpp).
        if (HandleWindowKeys(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Pumps the window thread's messages while until() is false (a modal box or
// menu pumps by itself meanwhile); false at the deadline.
bool PumpUntil(const std::function<bool()>& until,
               std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    // The deadline is checked only between pumps. A message box or menu opened inside Pump() holds
    // this loop until it closes, so something else, here a Watcher, has to close it.
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!until()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Text longer than 1023 characters is cut off by the buffer.
std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

HWND Button(void* handle) {
    return static_cast<HWND>(handle);
}

// A thread that waits for a top-level window of a class (and caption) of
// this process, then runs act on it.
struct Watcher {
    // Also set when no window turned up within the 20 seconds, so true alone does not prove that
    // act ran; tests check what act recorded. It is declared before the thread, so it is
    // initialised before the thread can touch it.
    std::atomic<bool> done{false};
    std::thread thread;
    Watcher(const wchar_t* className, const std::wstring& caption, std::function<void(HWND)> act) {
        // The caption and act are copied into the thread, but done is reached through this, so the
        // Watcher has to stay where it was built until the join.
        thread = std::thread([this, className, caption, act] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            HWND found = nullptr;
            while (found == nullptr && std::chrono::steady_clock::now() < end) {
                // An empty caption becomes null, which matches any title. Popup menus are looked
                // for this way, by class alone.
                found = FindWindowW(className, caption.empty() ? nullptr : caption.c_str());
                // A window can be found before it is shown. One that is still hidden is ignored
                // and looked up again 20 ms later.
                if (found != nullptr && !IsWindowVisible(found))
                    found = nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (found != nullptr)
                act(found);
            done = true;
        });
    }
    // Joining here means that once a Watcher's scope ends, whatever act wrote can be read without
    // a lock.
    ~Watcher() { thread.join(); }
};

// Gives each test a real, visible window over a freshly reset client state. The window belongs to
// the test's thread, so messages sent to it run at once, while posted ones wait for Pump().
struct WinWindowTest : ::testing::Test {
    HWND window = nullptr;
    void SetUp() override {
        // Reset before the window is made, because OnCreate already works on clientState inside
        // CreateMainWindow.
        ResetClientStateForTesting();
        window = CreateMainWindow(GetModuleHandleW(nullptr));
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        Pump();
    }
    void TearDown() override {
        // The closing test has destroyed its window by now, hence the check.
        if (IsWindow(window))
            DestroyWindow(window);
        // Destroying the window posts WM_QUIT; it is drained here so that it does not reach the
        // next test's queue.
        Pump();
        CloseServerSocket();
        ClearDisplayFrame();
        ResetClientStateForTesting();
    }
    // SendMessageW returns after UpdateTitleAndButtons has run, so callers can check title and
    // buttons straight away without pumping.
    void SetRole(ShareRole role, bool connected) {
        clientState.role = role;
        clientState.connected = connected;
        SendMessageW(window, WM_APP_STATE_CHANGED, 0, 0);
    }
    // The client area painted into a DIB of its size, as B, G, R, X.
    std::vector<uint32_t> Paint(int& width, int& height) {
        RECT client;
        GetClientRect(window, &client);
        width = client.right;
        height = client.bottom;
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // Top-down rows put pixel (x, y) at index y * width + x, which the tests use for their
        // lookups.
        BITMAPINFO info = TopDownBgraInfo(width, height);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        PaintMainWindow(window, dc);
        // GDI may batch its drawing; the flush makes sure it has reached the bitmap before bits is
        // read directly.
        GdiFlush();
        // Copied out now because bits belongs to the bitmap and goes away with it.
        std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits),
                                     static_cast<const uint32_t*>(bits) + size_t(width) * height);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        // The fourth byte carries no colour and its content is not fixed, so it is cleared to make
        // pixels comparable with Pixel().
        for (uint32_t& p : pixels)
            p &= 0xFFFFFF;
        return pixels;
    }
    void SetClientSize(int width, int height) {
        RECT r{0, 0, width, height};
        // Turns a client size into an outer size. With 8-pixel borders and 31 pixels above, 1000 x
        // 640 becomes (-8, -31, 1008, 648), so the window is set to 1016 x 679. The left and top
        // edges go negative, which is why the size is taken as a difference.
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER);
        Pump();
    }
};

// The window's frame on the screen is exactly expected.
void ExpectWindowAt(HWND window, const RECT& expected) {
    RECT at;
    GetWindowRect(window, &at);
    EXPECT_EQ(at.left, expected.left);
    EXPECT_EQ(at.top, expected.top);
    EXPECT_EQ(at.right, expected.right);
    EXPECT_EQ(at.bottom, expected.bottom);
}

// Packs a colour the way Paint() returns it, with red in the high byte: red 0xC8, green 0x0A, blue
// 0x32 give 0xC80A32. COLORREF has red and blue the other way round, so the two must not be mixed.
uint32_t Pixel(Rgb c) {
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

TEST_F(WinWindowTest, TitleAndButtonsFollowTheRole) {
    SetMonitorListForTesting({});
    struct Case {
        ShareRole role;
        bool connected;
        bool share, change, stop;
    };
    // Idle appears with and without a connection: the share button shows in both, and only the
    // title may differ.
    const Case cases[] = {
        {ShareRole::Idle, false, true, false, false},
        {ShareRole::Idle, true, true, false, false},
        {ShareRole::Sharing, true, false, true, true},
        {ShareRole::Viewing, true, false, false, false},
    };
    clientState.selectedMonitor = 2;  // no such monitor: named by its number
    for (const Case& c : cases) {
        SetRole(c.role, c.connected);
        EXPECT_EQ(TextOf(window), Wide(StateTitle(c.role, c.connected, 2)));
        EXPECT_EQ(IsWindowVisible(Button(clientState.shareButton)) != 0, c.share);
        EXPECT_EQ(IsWindowVisible(Button(clientState.changeMonitorButton)) != 0, c.change);
        EXPECT_EQ(IsWindowVisible(Button(clientState.stopShareButton)) != 0, c.stop);
    }
    SetRole(ShareRole::Sharing, true);
    // The index is zero-based and the title counts from one, so selectedMonitor 2 reads as monitor
    // 3.
    EXPECT_EQ(TextOf(window), L"실습실 화면 공유 - [공유 중: 모니터 3]");
    EXPECT_EQ(TextOf(Button(clientState.shareButton)), L"화면 공유 ▼");
    RECT stop;
    GetWindowRect(Button(clientState.stopShareButton), &stop);
    EXPECT_EQ(stop.right - stop.left, kStopShareButtonRect.width);
}

// Publishes a 200 x 100 picture of one red; its pixel as painted.
uint32_t PublishRedPicture() {
    auto image = std::make_shared<std::vector<uint8_t>>(200 * 100 * 4);
    for (size_t i = 0; i < image->size(); i += 4) {
        (*image)[i] = 0x32;
        (*image)[i + 1] = 0x0A;
        (*image)[i + 2] = 0xC8;
    }
    PublishDisplayFrame(image, 200, 100);
    return 0xC80A32;
}

TEST_F(WinWindowTest, PaintingPlacesThePictureBelowTheStripAndFillsAround) {
    SetClientSize(1000, 640);
    const uint32_t red = PublishRedPicture();
    int W = 0, H = 0;

    SetRole(ShareRole::Viewing, true);  // no strip: 1000 x 500 at (0, 70)
    std::vector<uint32_t> p = Paint(W, H);
    ASSERT_EQ(W, 1000);
    ASSERT_EQ(H, 640);
    ImagePlacement place = PlaceImage(W, H, 0, 200, 100);
    EXPECT_EQ(place.y, 70);
    EXPECT_EQ(p[size_t(place.y) * W + 500], red);
    EXPECT_EQ(p[size_t(place.y + place.height - 1) * W + 999], red);
    EXPECT_EQ(p[size_t(place.y - 1) * W + 500], Pixel(kBackgroundColour));
    EXPECT_EQ(p[size_t(place.y + place.height) * W + 500], Pixel(kBackgroundColour));
    EXPECT_EQ(p[5 * W + 5], Pixel(kBackgroundColour));

    SetRole(ShareRole::Sharing, true);  // strip, banner over the picture's top
    p = Paint(W, H);
    EXPECT_EQ(p[5 * W + 500], Pixel(kTopStripColour));
    EXPECT_EQ(p[size_t(kBannerTop) * W + 2], Pixel(kBannerColour));
    EXPECT_EQ(p[size_t(kBannerBottom - 1) * W + 2], Pixel(kBannerColour));
    place = PlaceImage(W, H - kTopStripHeight, kTopStripHeight, 200, 100);
    EXPECT_EQ(p[size_t(place.y + place.height - 1) * W + 500], red);
    int bannerText = 0;
    for (int x = 0; x < W; ++x)
        bannerText += p[size_t(61) * W + x] != Pixel(kBannerColour) ? 1 : 0;
    EXPECT_GT(bannerText, 20);

    SetRole(ShareRole::Idle, true);  // the status text, not the picture
    SetServerLabel("서버 주소: 127.0.0.1 (기본값)");
    p = Paint(W, H);
    int text = 0, picture = 0;
    for (int y = kTopStripHeight; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            uint32_t v = p[size_t(y) * W + x];
            text += v != Pixel(kBackgroundColour) ? 1 : 0;
            picture += v == red ? 1 : 0;
        }
    }
    EXPECT_GT(text, 200);
    EXPECT_EQ(picture, 0);
}

// A viewer whose server names the presenter: the strip with the line at its
// left, the picture below it as while sharing; in full screen neither.
TEST_F(WinWindowTest, ViewingNamesThePresenterInTheStrip) {
    SetClientSize(1000, 640);
    const uint32_t red = PublishRedPicture();
    SetPresenter({{"PC-01", "김선생"}, "10.0.0.5"}, true);
    SetRole(ShareRole::Viewing, true);
    int W = 0, H = 0;
    std::vector<uint32_t> p = Paint(W, H);
    ASSERT_EQ(W, 1000);
    EXPECT_EQ(p[2 * W + 999], Pixel(kTopStripColour));
    int left = 0, right = 0;
    for (int y = 0; y < kTopStripHeight; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool ink = p[size_t(y) * W + x] != Pixel(kTopStripColour);
            (x < 400 ? left : right) += ink ? 1 : 0;
        }
    }
    EXPECT_GT(left, 50) << "no presenter line";
    EXPECT_EQ(right, 0) << "a short line stays at the left";
    const ImagePlacement place = PlaceImage(W, H - kTopStripHeight, kTopStripHeight, 200, 100);
    EXPECT_EQ(p[size_t(place.y) * W + 500], red);
    EXPECT_EQ(p[size_t(place.y - 1) * W + 500], Pixel(kBackgroundColour));

    clientState.fullScreen = true;
    p = Paint(W, H);
    EXPECT_EQ(p[2 * W + 999], Pixel(kBackgroundColour));
    clientState.fullScreen = false;
    ClearPresenter();
}

// The faces that hold the window's Korean: the one it asks for (on Windows)
// and the one a Wine prefix of scripts/wine-run.sh puts in its place.
bool KoreanCapableFace(const std::wstring& face) {
    return face == kWindowFontFace || face == L"Malgun Gothic" || face == L"NanumGothic";
}

// The fonts the window really draws with, in the window's own DC: the face
// the system gave, and a glyph of it for every character of the texts.
// Pixels of the notice's colour (or of it blended into the background).
int NoticePixels(const std::vector<uint32_t>& pixels) {
    int count = 0;
    for (uint32_t p : pixels) {
        const int red = static_cast<int>(p >> 16), blue = static_cast<int>(p & 0xFF);
        count += red > blue + 60 ? 1 : 0;
    }
    return count;
}

// A system without the media platform: the notice naming the Media Feature
// Pack stands above the status text, in the notice's colour.
TEST_F(WinWindowTest, MissingMediaPlatformIsNoticedAboveTheStatusText) {
    SetClientSize(1000, 640);
    SetRole(ShareRole::Idle, true);
    int W = 0, H = 0;
    EXPECT_EQ(NoticePixels(Paint(W, H)), 0);
    clientState.mediaPlatformMissing = true;
    ASSERT_EQ(StatusNotice(), std::string(ui_text::kMediaFeaturePackNeeded));
    EXPECT_NE(std::string(StatusNotice()).find("Media Feature Pack"), std::string::npos);
    std::vector<uint32_t> p = Paint(W, H);
    EXPECT_GT(NoticePixels(p), 500);
    // The status text is still there, below it.
    int status = 0;
    for (uint32_t v : p)
        status += v != Pixel(kBackgroundColour) && v != Pixel(kTopStripColour) ? 1 : 0;
    EXPECT_GT(status - NoticePixels(p), 200);
}

TEST_F(WinWindowTest, TheWindowsFontsAreAKoreanFaceWithEveryGlyph) {
    HFONT painting = CreateWindowFont(kFontCellHeight, kFontWeight);
    HFONT button =
        reinterpret_cast<HFONT>(SendMessageW(Button(clientState.shareButton), WM_GETFONT, 0, 0));
    ASSERT_NE(button, nullptr);
    struct Case {
        const char* what;
        HFONT font;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"painting",
         painting,
         {ui_text::kStatusConnected, SearchingStatusText(), ui_text::kStatusShareLost,
          ui_text::kMediaFeaturePackNeeded, BannerText(0)}},
        {"buttons",
         button,
         {ui_text::kShareButton, ui_text::kChangeMonitorButton, ui_text::kStopShareButton}},
    };
    HDC dc = GetDC(window);
    for (const Case& c : cases) {
        HGDIOBJ old = SelectObject(dc, c.font);
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, face);
        EXPECT_TRUE(KoreanCapableFace(face)) << c.what << ": got the face " << std::wstring(face);
        for (const std::string& utf8 : c.texts) {
            std::wstring text = Wide(utf8);
            std::vector<WORD> glyphs(text.size());
            GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                             GGI_MARK_NONEXISTING_GLYPHS);
            std::string missing;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] != L'\n' && glyphs[i] == 0xFFFF)
                    missing += std::string(" ").append(std::to_string(i));
            }
            EXPECT_EQ(missing, "") << c.what << ": no glyph in " << std::wstring(face)
                                   << " for the characters at" << missing << " of " << utf8;
        }
        SelectObject(dc, old);
    }
    ReleaseDC(window, dc);
    DeleteObject(painting);
}

TEST_F(WinWindowTest, MessageBoxesShowTheirKoreanTexts) {
    struct Case {
        std::function<void(HWND)> cause;
        const char* caption;
        std::string text;
    };
    const Case cases[] = {
        {[](HWND w) { PostMessageW(w, WM_COMMAND, kShareButtonId, 0); }, ui_text::kCaptionNotice,
         ui_text::kNotConnected},
        {[](HWND w) { PostMessageW(w, WM_APP_SHARE_DENIED, 0, 0); }, ui_text::kCaptionNotice,
         ui_text::kShareDenied},
        {[](HWND w) { PostMessageW(w, WM_APP_CAPTURE_FAILED, 0, 0); }, ui_text::kCaptionShareFailed,
         CaptureFailedText()},
        // Without the media platform a share is never asked for.
        {[](HWND w) {
             clientState.mediaPlatformMissing = true;
             PostMessageW(w, WM_COMMAND, kShareButtonId, 0);
         },
         ui_text::kCaptionShareFailed, ui_text::kMediaFeaturePackNeeded},
    };
    for (const Case& c : cases) {
        std::wstring text;
        bool dismissed = false;
        {
            Watcher watcher(L"#32770", Wide(c.caption), [&](HWND box) {
                wchar_t buffer[2048] = {};
                GetDlgItemTextW(box, 0xFFFF, buffer, 2048);  // the box's text control
                text = buffer;
                dismissed = GetWindow(box, GW_OWNER) == window;
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            });
            c.cause(window);
            EXPECT_TRUE(PumpUntil([&] { return watcher.done.load(); }));
        }
        EXPECT_EQ(text, Wide(c.text)) << c.caption;
        EXPECT_TRUE(dismissed) << "the box is owned by the main window";
    }
    // The capture-failure box names the log beside the temporary folder.
    EXPECT_NE(CaptureFailedText().find("VantrelClient.log)"), std::string::npos);
}

// The visible message boxes with this caption that a thread shows.
std::vector<HWND> BoxesOf(DWORD thread, const std::wstring& caption) {
    struct Search {
        std::wstring caption;
        std::vector<HWND> found;
    } search{caption, {}};
    EnumThreadWindows(
        thread,
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            wchar_t className[64] = {};
            GetClassNameW(w, className, 64);
            if (std::wstring(className) == L"#32770" && IsWindowVisible(w) &&
                TextOf(w) == s->caption)
                s->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The box's own message loop delivers the failures posted behind it; they
// do not stack boxes on top of it.
TEST_F(WinWindowTest, CaptureFailuresWhileTheBoxIsOpenShowOneBox) {
    const DWORD thread = GetCurrentThreadId();
    const std::wstring caption = Wide(ui_text::kCaptionShareFailed);
    size_t most = 0;
    {
        Watcher watcher(L"#32770", caption, [&](HWND) {
            for (int i = 0; i < 50; ++i) {
                most = std::max(most, BoxesOf(thread, caption).size());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Closes whatever is open until none is left.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            int quiet = 0;
            while (quiet < 20 && std::chrono::steady_clock::now() < end) {
                std::vector<HWND> open = BoxesOf(thread, caption);
                quiet = open.empty() ? quiet + 1 : 0;
                for (HWND box : open)
                    PostMessageW(box, WM_COMMAND, IDOK, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        for (int i = 0; i < 20; ++i)
            PostMessageW(window, WM_APP_CAPTURE_FAILED, 0, 0);
        EXPECT_TRUE(PumpUntil([&] { return watcher.done.load(); }));
    }
    EXPECT_EQ(most, 1u);
    Pump();
    EXPECT_TRUE(BoxesOf(thread, caption).empty());
}

// What the watcher's thread saw in the menu; read it only after the Watcher has been joined.
struct MenuSeen {
    int items = 0;
    std::wstring first;
    bool firstChecked = false;
};

// Reads the open popup menu, then picks its first item by keyboard.
std::function<void(HWND)> ReadMenuAndPickFirst(MenuSeen& seen) {
    // seen is held by reference, so it must outlive the Watcher that runs this.
    return [&seen](HWND menuWindow) {
        // The popup is a window of its own, and MN_GETHMENU asks it for the menu it displays.
        HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
        seen.items = GetMenuItemCount(menu);
        wchar_t name[256] = {};
        GetMenuStringW(menu, 0, name, 256, MF_BYPOSITION);
        seen.first = name;
        seen.firstChecked = (GetMenuState(menu, 0, MF_BYPOSITION) & MF_CHECKED) != 0;
        // Nothing is highlighted when the menu opens, so Down moves to the first item and Return
        // picks it. The keys come after the reads because the choice destroys the menu.
        PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    };
}

// Follows a choice in the menu through to the socket: a new share sends ShareRequest, while a
// change of monitor during a share stays local.
TEST_F(WinWindowTest, ShareMenuListsTheMonitorsAndAsksTheServer) {
    // The client writes to one end, and the test reads what the server would get from the other.
    SocketPair pair;
    PublishServerSocket(pair.a);
    pair.a = -1;  // closed by CloseServerSocket
    SetRole(ShareRole::Idle, true);
    // Fills the list the expectations use; ShowShareMenu refreshes it again before building the
    // menu.
    RefreshMonitorList();
    std::vector<MonitorInfo> monitors = CopyMonitorList();
    ASSERT_FALSE(monitors.empty());

    MenuSeen seen;
    {
        Watcher watcher(L"#32768", L"", ReadMenuAndPickFirst(seen));
        PostMessageW(window, WM_COMMAND, kShareButtonId, 0);
        EXPECT_TRUE(PumpUntil([&] { return watcher.done.load(); }));
        // The condition stays false, so this pumps for the full 300 ms and lets the choice be
        // handled to the end.
        PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    EXPECT_EQ(seen.items, static_cast<int>(monitors.size()));
    EXPECT_EQ(seen.first, Wide(monitors[0].name));
    // The share button opens the menu with changing false, so no item is checked even though index
    // 0 may equal selectedMonitor.
    EXPECT_FALSE(seen.firstChecked);
    std::optional<Message> request = ReadMessage(pair.b);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->type, static_cast<uint8_t>(MessageType::ShareRequest));
    EXPECT_EQ(clientState.selectedMonitor, 0);

    // Changing the monitor of a running share: the current one is checked,
    // choosing it restarts the capture session and sends nothing.
    SetRole(ShareRole::Sharing, true);
    // Compared as a difference, since only the step of one matters and not the starting value.
    const uint64_t generation = clientState.shareGeneration;
    {
        Watcher watcher(L"#32768", L"", ReadMenuAndPickFirst(seen));
        PostMessageW(window, WM_COMMAND, kChangeMonitorButtonId, 0);
        EXPECT_TRUE(PumpUntil([&] { return watcher.done.load(); }));
        PumpUntil([&] { return clientState.shareGeneration != generation; },
                  std::chrono::seconds(5));
    }
    // The first menu left selectedMonitor at 0, so the first item is now the current one.
    EXPECT_TRUE(seen.firstChecked);
    EXPECT_EQ(clientState.shareGeneration, generation + 1);
    // Waits 300 ms for a message that should not come; a second ShareRequest would fail here.
    EXPECT_TRUE(NothingArrives(pair.b, std::chrono::milliseconds(300)));
}

// Keys as the message loop receives them: posted to whatever has focus.
void PressKey(UINT key) {
    HWND focus = GetFocus();
    PostMessageW(focus, WM_KEYDOWN, key, 0);
    PostMessageW(focus, WM_KEYUP, key, 0xC0000000);
    Pump();
}

TEST_F(WinWindowTest, ButtonsWorkByKeyboardAndFullScreenKeysReachTheWindow) {
    SocketPair pair;
    PublishServerSocket(pair.a);
    pair.a = -1;  // closed by CloseServerSocket
    SetRole(ShareRole::Idle, true);
    SetForegroundWindow(window);
    SetFocus(window);
    EXPECT_NE(GetWindowLongW(Button(clientState.shareButton), GWL_STYLE) & WS_TABSTOP, 0);
    PressKey(VK_TAB);
    ASSERT_EQ(GetFocus(), Button(clientState.shareButton));

    // F11 and Esc work while a button has focus.
    PressKey(VK_F11);
    EXPECT_TRUE(clientState.fullScreen);
    PressKey(VK_ESCAPE);
    EXPECT_FALSE(clientState.fullScreen);

    // Enter opens the menu, chosen with the arrow keys and Enter.
    MenuSeen seen;
    {
        Watcher watcher(L"#32768", L"", ReadMenuAndPickFirst(seen));
        SetFocus(Button(clientState.shareButton));
        PressKey(VK_RETURN);
        EXPECT_TRUE(PumpUntil([&] { return watcher.done.load(); }));
        PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    std::optional<Message> request = ReadMessage(pair.b);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->type, static_cast<uint8_t>(MessageType::ShareRequest));

    // While sharing: Tab along to the stop button, Space presses it.
    SetRole(ShareRole::Sharing, true);
    SetFocus(window);
    PressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), Button(clientState.changeMonitorButton));
    PressKey(VK_TAB);
    ASSERT_EQ(GetFocus(), Button(clientState.stopShareButton));
    PressKey(VK_SPACE);
    std::optional<Message> stop = ReadMessage(pair.b);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->type, static_cast<uint8_t>(MessageType::ShareStop));
}

TEST_F(WinWindowTest, FullScreenCoversTheMonitorAndComesBackToTheSamePlace) {
    SetWindowPos(window, nullptr, 50, 60, 900, 600, SWP_NOZORDER);
    Pump();
    RECT before;
    GetWindowRect(window, &before);
    SendMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);  // Esc never enters
    EXPECT_FALSE(clientState.fullScreen);

    SendMessageW(window, WM_KEYDOWN, VK_F11, 0);
    Pump();
    EXPECT_TRUE(clientState.fullScreen);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0);
    RECT full;
    GetWindowRect(window, &full);
    EXPECT_EQ(full.right - full.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(full.bottom - full.top, GetSystemMetrics(SM_CYSCREEN));

    SendMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    Pump();
    EXPECT_FALSE(clientState.fullScreen);
    ExpectWindowAt(window, before);
    EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0);

    // A double click toggles only while viewing.
    SendMessageW(window, WM_LBUTTONDBLCLK, 0, 0);
    EXPECT_FALSE(clientState.fullScreen);
    clientState.role = ShareRole::Viewing;
    SendMessageW(window, WM_LBUTTONDBLCLK, 0, 0);
    EXPECT_TRUE(clientState.fullScreen);
    SendMessageW(window, WM_KEYDOWN, VK_F11, 0);
    EXPECT_FALSE(clientState.fullScreen);
}

// The teacher's password dialog: a hidden field, what was typed on OK,
// nothing on Cancel.
TEST_F(WinWindowTest, TeacherPasswordDialogHidesWhatIsTyped) {
    for (bool ok : {true, false}) {
        bool hidden = false, owned = false;
        std::string password = "left over";
        bool answered = false;
        {
            Watcher watcher(L"#32770", Wide(ui_text::kTeacherLoginButton), [&](HWND dialog) {
                HWND field = FindWindowExW(dialog, nullptr, L"Edit", nullptr);
                hidden = (GetWindowLongW(field, GWL_STYLE) & ES_PASSWORD) != 0;
                owned = GetWindow(dialog, GW_OWNER) == window;
                SetWindowTextW(field, Wide("분필 chalk").c_str());
                PostMessageW(dialog, WM_COMMAND, ok ? IDOK : IDCANCEL, 0);
            });
            password.clear();
            answered = uiPlatform().askPassword(window, ui_text::kTeacherLoginButton,
                                                ui_text::kTeacherLoginPrompt, password);
            EXPECT_TRUE(PumpUntil([&] { return watcher.done.load(); }));
        }
        EXPECT_TRUE(hidden) << "the field shows what is typed";
        EXPECT_TRUE(owned);
        EXPECT_EQ(answered, ok);
        EXPECT_EQ(password, ok ? "분필 chalk" : "");
    }
}

// A request's prompt on the teacher's window: its text, yes or no.
TEST_F(WinWindowTest, TeacherPromptAnswersYesOrNo) {
    const std::string text = std::string("PC-12 (학생 이름)") + ui_text::kTeacherAskSuffix;
    for (int answer : {IDYES, IDNO}) {
        std::wstring shown;
        bool said = false;
        {
            Watcher watcher(L"#32770", Wide(ui_text::kCaptionTeacher), [&](HWND box) {
                wchar_t buffer[512] = {};
                GetDlgItemTextW(box, 0xFFFF, buffer, 512);
                shown = buffer;
                PostMessageW(box, WM_COMMAND, answer, 0);
            });
            said = uiPlatform().askYesNo(window, text, ui_text::kCaptionTeacher);
            EXPECT_TRUE(PumpUntil([&] { return watcher.done.load(); }));
        }
        EXPECT_EQ(shown, Wide(text));
        EXPECT_EQ(said, answer == IDYES);
    }
}

// The teacher's full screen: a viewer is put there and held against F11,
// Esc and a double click; released, it is back at its place.
TEST_F(WinWindowTest, TeachersFullScreenHoldsTheViewer) {
    SetWindowPos(window, nullptr, 40, 50, 880, 560, SWP_NOZORDER);
    Pump();
    RECT before;
    GetWindowRect(window, &before);
    HandleServerMessage(static_cast<uint8_t>(MessageType::ViewerRule), PackViewerRule(true));
    SetRole(ShareRole::Viewing, true);
    Pump();
    ASSERT_TRUE(clientState.fullScreen);
    EXPECT_EQ(TextOf(window), Wide(ui_text::kTitleViewingForced));
    SendMessageW(window, WM_KEYDOWN, VK_F11, 0);
    SendMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    SendMessageW(window, WM_LBUTTONDBLCLK, 0, 0);
    Pump();
    EXPECT_TRUE(clientState.fullScreen);
    HandleServerMessage(static_cast<uint8_t>(MessageType::ViewerRule), PackViewerRule(false));
    SendMessageW(window, WM_APP_STATE_CHANGED, 0, 0);
    Pump();
    EXPECT_FALSE(clientState.fullScreen);
    ExpectWindowAt(window, before);
    EXPECT_EQ(TextOf(window), Wide(ui_text::kTitleViewing));
}

// The share a full-screen viewer watched ends: the window comes back.
TEST_F(WinWindowTest, EndOfTheViewingLeavesFullScreen) {
    SetWindowPos(window, nullptr, 40, 50, 880, 560, SWP_NOZORDER);
    Pump();
    RECT before;
    GetWindowRect(window, &before);
    SetRole(ShareRole::Viewing, true);
    SendMessageW(window, WM_KEYDOWN, VK_F11, 0);
    Pump();
    ASSERT_TRUE(clientState.fullScreen);
    SetRole(ShareRole::Idle, true);
    Pump();
    EXPECT_FALSE(clientState.fullScreen);
    EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0);
    ExpectWindowAt(window, before);
}

// Shrunk as far as it goes, the client area still holds the buttons and a
// line of status text.
TEST_F(WinWindowTest, SmallestWindowKeepsTheButtonsAndOneStatusLineWhole) {
    SetRole(ShareRole::Sharing, true);
    SetClientSize(40, 20);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, kMinClientWidth);
    EXPECT_EQ(client.bottom, kMinClientHeight);
    for (void* handle : {clientState.changeMonitorButton, clientState.stopShareButton}) {
        RECT button;
        GetWindowRect(Button(handle), &button);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&button), 2);
        EXPECT_LE(button.right, client.right);
        EXPECT_LE(button.bottom, client.bottom);
    }
}

TEST_F(WinWindowTest, ClosingStopsTheLoopsAndQuits) {
    // The default handling of WM_CLOSE destroys the window, and OnDestroy runs within this call,
    // so both checks below hold without pumping.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(clientState.running);
    MSG msg;
    bool quit = false;
    // Reads the queue itself because Pump() would discard WM_QUIT unseen. The flag is kept once
    // set, whatever message follows.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        quit = quit || msg.message == WM_QUIT;
    EXPECT_TRUE(quit);
}

}  // namespace
