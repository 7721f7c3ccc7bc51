// SPDX-License-Identifier: GPL-3.0-or-later
// The presenter's road up to the encoder on Windows, with the real GDI and
// USER32: a known picture painted in a window is captured through the
// session's capture source (duplication refused under Wine, so the GDI
// path), the cursor is drawn in, and the picture is scaled and converted.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PictureWorkCases.h"
#include "capture/CaptureBackend.h"
#include "capture/CursorOverlay.h"
#include "capture/DxgiCaptureSource.h"
#include "capture/EncodeSize.h"
#include "capture/FrameConversion.h"
#include "capture/GdiCaptureSource.h"
#include "capture/MonitorList.h"
#include "capture/Win32Cursor.h"
#include "capture/Win32Handles.h"
#include "capture/Win32Monitors.h"
#include "core/ClientLog.h"

namespace {

constexpr int kLeft = 400, kTop = 200, kWidth = 320, kHeight = 200;

// Blocks of distinct colours, so a shifted or mirrored copy shows.
std::vector<uint8_t> Pattern(int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
            q[0] = static_cast<uint8_t>((x / 16) * 16);
            q[1] = static_cast<uint8_t>((y / 8) * 8 + 40);
            q[2] = static_cast<uint8_t>(((x / 40 + y / 40) % 2) * 200 + 20);
            q[3] = 0;
        }
    }
    return p;
}

const std::vector<uint8_t>& ThePattern() {
    static const std::vector<uint8_t> pattern = Pattern(kWidth, kHeight);
    return pattern;
}

LRESULT CALLBACK PatternProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        BITMAPINFO info = TopDownBgraInfo(kWidth, kHeight);
        StretchDIBits(dc, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, ThePattern().data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Pump(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct PatternWindow {
    HWND window = nullptr;
    PatternWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = PatternProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"CapturePattern";
        RegisterClassW(&wc);
        window =
            CreateWindowExW(WS_EX_TOPMOST, L"CapturePattern", L"pattern", WS_POPUP | WS_VISIBLE,
                            kLeft, kTop, kWidth, kHeight, nullptr, nullptr, wc.hInstance, nullptr);
        UpdateWindow(window);
        Pump(std::chrono::milliseconds(300));
    }
    ~PatternWindow() { DestroyWindow(window); }
};

std::string ReadFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Pixels of the window's place in a captured monitor picture that differ
// from the pattern (the fourth byte is not compared).
int PatternMismatches(const std::vector<uint8_t>& picture, int pictureWidth, const MonitorRect& r) {
    int bad = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* want = &ThePattern()[(static_cast<size_t>(y) * kWidth + x) * 4];
            const uint8_t* got = &picture[(static_cast<size_t>(kTop - r.top + y) * pictureWidth +
                                           kLeft - r.left + x) *
                                          4];
            bad += (want[0] != got[0] || want[1] != got[1] || want[2] != got[2]) ? 1 : 0;
        }
    }
    return bad;
}

struct Captured {
    std::unique_ptr<CaptureSource> source;
    OpenResult opened;
    std::vector<uint8_t> picture;
};

// Opens the first monitor through the session's source and takes a picture.
bool CaptureFirstMonitor(Captured& out) {
    RefreshMonitorList();
    MonitorInfo monitor;
    if (!FindMonitor(0, monitor))
        return false;
    out.source = MakeSessionCaptureSource();
    out.opened = out.source->Open(monitor);
    if (out.opened.failedStep != OpenStep::None || !out.source->CreateStaging())
        return false;
    AcquireResult acquired = out.source->Acquire(33);
    if (acquired.outcome != AcquireOutcome::Acquired || !acquired.imageChanged)
        return false;
    out.picture.resize(static_cast<size_t>(out.opened.width) * out.opened.height * 4);
    return out.source->ReadImage(out.picture.data());
}

}  // namespace

TEST(WinMonitors, TheDesktopsMonitorIsListedWithItsSize) {
    RefreshMonitorList();
    std::vector<MonitorInfo> list = CopyMonitorList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(list[0].height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(list[0].name, "모니터 1 (" + std::to_string(list[0].width) + "x" +
                                std::to_string(list[0].height) + ")");
    EXPECT_FALSE(ListGdiMonitors().empty());
}

// The duplication's opening steps keep their log lines, one per step.
TEST(WinCapture, DuplicationStepsNameTheirCalls) {
    const struct {
        OpenStep step;
        const char* reason;
    } cases[] = {
        {OpenStep::Connect, "CreateDXGIFactory1 failed"},
        {OpenStep::Screen, "EnumAdapters1 failed"},
        {OpenStep::Monitor, "EnumOutputs failed"},
        {OpenStep::ReadPath, "IDXGIOutput1 not available"},
        {OpenStep::ChangeTracking, "D3D11CreateDevice failed hr=0x0000000A"},
        {OpenStep::Duplicate, "DuplicateOutput failed hr=0x0000000A"},
    };
    for (const auto& c : cases) {
        OpenResult failed = DxgiOpenFailure(c.step, 10);
        EXPECT_EQ(failed.failedStep, c.step);
        EXPECT_EQ(failed.code, 10u);
        EXPECT_EQ(failed.reason, c.reason);
    }
}

// Opening what the machine does not have fails at that step, in each path's
// own words; a failed duplication names its call and code.
TEST(WinCapture, OpenFailuresSayWhatFailed) {
    RefreshMonitorList();
    MonitorInfo monitor;
    ASSERT_TRUE(FindMonitor(0, monitor));
    MonitorInfo noAdapter = monitor, noOutput = monitor, huge = monitor;
    noAdapter.adapterIndex = 7;
    noOutput.outputIndex = 9;
    huge.desktopRect = {0, 0, 60000, 60000};
    const struct {
        std::unique_ptr<CaptureSource> (*make)();
        const MonitorInfo& monitor;
        OpenStep step;
        const char* reason;
    } cases[] = {
        {MakeDxgiCaptureSource, noAdapter, OpenStep::Screen, "EnumAdapters1 failed"},
        {MakeDxgiCaptureSource, noOutput, OpenStep::Monitor, "EnumOutputs failed"},
        {MakeGdiCaptureSource, huge, OpenStep::ReadPath,
         "GDI could not make a 60000x60000 bitmap for the screen's pictures (error "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        OpenResult opened = c.make()->Open(c.monitor);
        EXPECT_EQ(opened.failedStep, c.step);
        EXPECT_EQ(opened.reason.rfind(c.reason, 0), 0u) << opened.reason;
    }
    // The real monitor: duplication opens on Windows; under Wine it fails
    // at the device or the duplication.
    OpenResult whole = MakeDxgiCaptureSource()->Open(monitor);
    if (whole.failedStep != OpenStep::None) {
        EXPECT_EQ(whole.reason, DxgiOpenFailure(whole.failedStep, whole.code).reason);
        EXPECT_NE(whole.reason, "");
    }
}

TEST(WinCapture, KnownPictureIsCapturedExactlyAndThePathIsLogged) {
    PatternWindow window;
    Captured c;
    ASSERT_TRUE(CaptureFirstMonitor(c));
    EXPECT_EQ(PatternMismatches(c.picture, c.opened.width, c.opened.rect), 0);
    // Under Wine duplication is refused and the GDI path takes over; on a
    // real machine duplication opens. Either way the log names the path.
    std::string log = ReadFile(ClientLogPath());
    EXPECT_NE(log.find("Capture: path "), std::string::npos) << log;

    // A still screen: the next wait sees no change and lasts its time-out.
    auto t0 = std::chrono::steady_clock::now();
    AcquireResult again = c.source->Acquire(100);
    auto waited = std::chrono::steady_clock::now() - t0;
    if (again.outcome == AcquireOutcome::Timeout)
        EXPECT_GE(waited, std::chrono::milliseconds(90));
    else
        EXPECT_FALSE(again.imageChanged);

    // A change in the window is noticed: the window moves by one tile.
    SetWindowPos(window.window, nullptr, kLeft + 64, kTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    bool changed = false;
    for (int i = 0; i < 40 && !changed; ++i) {
        Pump(std::chrono::milliseconds(20));
        AcquireResult next = c.source->Acquire(33);
        changed = next.outcome == AcquireOutcome::Acquired && next.imageChanged;
    }
    EXPECT_TRUE(changed);
}

TEST(WinCapture, CursorIsDrawnInAtThePointer) {
    PatternWindow window;
    const int px = kLeft + 100, py = kTop + 60;
    SetCursorPos(px, py);
    Pump(std::chrono::milliseconds(200));
    Captured c;
    ASSERT_TRUE(CaptureFirstMonitor(c));
    PointerState pointer;
    ASSERT_TRUE(c.source->QueryPointer(pointer));
    EXPECT_EQ(pointer.x, px);
    EXPECT_EQ(pointer.y, py);
    CursorImage cursor;
    ASSERT_TRUE(c.source->QueryCursor(cursor));
    ASSERT_TRUE(cursor.showing);
    ASSERT_GT(cursor.width, 0);
    ASSERT_LE(cursor.width, kCursorBox);

    std::vector<uint8_t> drawn = c.picture;
    const MonitorRect& r = c.opened.rect;
    DrawCursor(drawn.data(), c.opened.width, c.opened.height, r, false, cursor);
    // Changes only inside the cursor's box, and some there.
    int inside = 0, outside = 0;
    const int cx = px - r.left - cursor.xHotspot, cy = py - r.top - cursor.yHotspot;
    for (int y = 0; y < c.opened.height; ++y) {
        for (int x = 0; x < c.opened.width; ++x) {
            size_t at = (static_cast<size_t>(y) * c.opened.width + x) * 4;
            bool differs = drawn[at] != c.picture[at] || drawn[at + 1] != c.picture[at + 1] ||
                           drawn[at + 2] != c.picture[at + 2];
            bool inBox = x >= cx && x < cx + cursor.width && y >= cy && y < cy + cursor.height;
            (inBox ? inside : outside) += differs ? 1 : 0;
        }
    }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);

    // The button-down highlight: a blue disc round the hot spot.
    std::vector<uint8_t> clicked = c.picture;
    DrawCursor(clicked.data(), c.opened.width, c.opened.height, r, true, cursor);
    size_t right = (static_cast<size_t>(py - r.top) * c.opened.width + (px - r.left + 10)) * 4;
    EXPECT_GT(clicked[right], c.picture[right] / 2);  // blue raised towards 255
}

TEST(WinCapture, CapturedPictureScalesAndConvertsLikeTheKnownPicture) {
    PatternWindow window;
    SetCursorPos(0, 0);
    Captured c;
    ASSERT_TRUE(CaptureFirstMonitor(c));
    EncodeSize encode = ComputeEncodeSize(c.opened.width, c.opened.height);
    ASSERT_LE(encode.width, 1920);
    ASSERT_LE(encode.height, 1080);
    ScalerContext scaler;
    std::vector<uint8_t> scaled;
    const uint8_t* source = c.picture.data();
    int stride = c.opened.width * 4;
    if (encode.scaling) {
        ASSERT_TRUE(ScaleBGRA(&scaler, c.picture.data(), c.opened.width, c.opened.height,
                              encode.width, encode.height, scaled));
        ASSERT_EQ(scaled.size(), static_cast<size_t>(encode.width) * encode.height * 4);
        source = scaled.data();
        stride = encode.width * 4;
    }
    std::vector<uint8_t> nv12;
    BGRAtoNV12(source, stride, encode.width, encode.height, nv12);
    ASSERT_EQ(nv12.size(), static_cast<size_t>(encode.width) * encode.height * 3 / 2);

    // The window's middle, scaled and converted on its own, gives the same
    // luma (within one step: pixels at the window's edges mix with the desktop).
    ScalerContext alone;
    std::vector<uint8_t> patternScaled = ThePattern();
    int sw = kWidth, sh = kHeight;
    const double s = encode.scaling ? static_cast<double>(encode.width) / c.opened.width : 1.0;
    if (encode.scaling) {
        sw = static_cast<int>(kWidth * s) & ~1;
        sh = static_cast<int>(kHeight * s) & ~1;
        ASSERT_TRUE(ScaleBGRA(&alone, ThePattern().data(), kWidth, kHeight, sw, sh, patternScaled));
    }
    std::vector<uint8_t> patternNv12;
    BGRAtoNV12(patternScaled.data(), sw * 4, sw, sh, patternNv12);
    const int ox = static_cast<int>((kLeft - c.opened.rect.left) * s);
    const int oy = static_cast<int>((kTop - c.opened.rect.top) * s);
    int distant = 0;
    for (int y = 4; y < sh - 4; ++y) {
        for (int x = 4; x < sw - 4; ++x) {
            int got = nv12[static_cast<size_t>(oy + y) * encode.width + ox + x];
            int want = patternNv12[static_cast<size_t>(y) * sw + x];
            distant += std::abs(got - want) > 12 ? 1 : 0;
        }
    }
    // Only the block borders may differ where the two grids fall apart.
    EXPECT_LT(distant, (sw - 8) * (sh - 8) / 20);
}

// Changes are found per 64-pixel tile and only changed tiles are copied.
TEST(WinCapture, ChangedTilesAreFoundAndCopied) {
    struct Case {
        int width, height, x, y;
        bool alphaOnly;
        bool changed;
    };
    const Case cases[] = {
        {200, 130, 0, 0, false, true},   {200, 130, 199, 129, false, true},
        {200, 130, 64, 64, false, true}, {200, 130, 100, 100, true, false},
        {64, 64, 63, 63, false, true},   {65, 1, 64, 0, false, true},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> last(static_cast<size_t>(k.width) * k.height * 4, 7);
        std::vector<uint8_t> fresh = last;
        size_t at = (static_cast<size_t>(k.y) * k.width + k.x) * 4;
        fresh[at + (k.alphaOnly ? 3 : 1)] = 99;
        EXPECT_EQ(CopyChangedTiles(fresh.data(), last.data(), k.width, k.height), k.changed)
            << k.width << "x" << k.height << " at " << k.x << "," << k.y;
        if (k.changed) {
            EXPECT_EQ(last[at + 1], 99);
        }
        // Once copied, the same picture is no change.
        EXPECT_FALSE(CopyChangedTiles(fresh.data(), last.data(), k.width, k.height));
    }
}

TEST(WinCapture, CursorPixelsFromTwoBackgrounds) {
    // opaque red, transparent, half-transparent grey, inverting
    const uint32_t onBlack[] = {0xFF0000, 0x000000, 0x404040, 0xFFFFFF};
    const uint32_t onWhite[] = {0xFF0000, 0xFFFFFF, 0xBFBFBF, 0x000000};
    uint32_t argb[4];
    CursorFromTwoBackgrounds(onBlack, onWhite, 4, argb);
    EXPECT_EQ(argb[0], 0xFFFF0000u);
    EXPECT_EQ(argb[1], 0u);
    EXPECT_EQ(argb[2] >> 24, 0x80u);
    EXPECT_EQ(argb[2] & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(argb[3], 0xFFFFFFFFu);
}

// The session's source (GDI under Wine, duplication on Windows) tells
// where the picture changed; redoing only there gives the whole picture's
// NV12 bytes.
TEST(WinCapture, ChangedAreasGiveTheWholePicturesBytes) {
    PatternWindow window;
    SetCursorPos(0, 0);
    Captured c;
    ASSERT_TRUE(CaptureFirstMonitor(c));
    const int w = c.opened.width, h = c.opened.height;
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    auto lent = [&] {
        const uint8_t* picture = c.source->LendImage();
        return picture != nullptr ? std::vector<uint8_t>(picture, picture + bytes)
                                  : std::vector<uint8_t>();
    };
    std::vector<uint8_t> first = lent();
    ASSERT_EQ(first.size(), bytes);
    EXPECT_EQ(PatternMismatches(first, w, c.opened.rect), 0);
    PictureWork work;
    ScalerContext scaler;
    std::string difference;
    ASSERT_TRUE(ConvertAndCompare(work, scaler, first, w, h, {}, ChangedAreas{}, difference));

    // The window moves by one tile: its old and new places change.
    SetWindowPos(window.window, nullptr, kLeft + 64, kTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ChangedAreas changes = NoChange();
    for (int i = 0; i < 40; ++i) {
        Pump(std::chrono::milliseconds(20));
        AcquireResult next = c.source->Acquire(33);
        if (next.outcome == AcquireOutcome::Acquired && next.imageChanged)
            AddChanges(changes, next.changed, w, h);
        if (!changes.whole && !changes.areas.empty() && i > 10)
            break;
    }
    ASSERT_FALSE(changes.whole);
    ASSERT_FALSE(changes.areas.empty());
    EXPECT_LT(AreaPixels(changes.areas), static_cast<long long>(w) * h / 2);
    WorkStep step;
    step.cursorShown = true;
    step.cursorX = kLeft + 70;
    step.cursorY = kTop + 30;
    ASSERT_TRUE(ConvertAndCompare(work, scaler, lent(), w, h, step, changes, difference));
    EXPECT_EQ(difference, "");
}
