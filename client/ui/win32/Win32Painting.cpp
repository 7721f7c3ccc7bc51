// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <algorithm>
#include <string>

#include "UiTexts.h"
#include "WindowContent.h"
#include "capture/Win32Handles.h"
#include "core/ClientState.h"
#include "win32/Win32Window.h"

namespace {

COLORREF Colour(Rgb c) {
    return RGB(c.red, c.green, c.blue);
}

void Fill(HDC dc, int left, int top, int right, int bottom, Rgb colour) {
    RECT r{left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(Colour(colour));
    FillRect(dc, &r, brush);
    // A brush is made for each call, so it must be deleted here or repeated paints would use up
    // the process's GDI handles.
    DeleteObject(brush);
}

// W and A are the width and height of the free area, T the offset of its top. A 200 x 100 picture
// in 1000 x 640 with T = 0 is drawn 1000 x 500 at (0, 70).
void DrawPicture(HDC dc, const ImagePixels& pixels, int w, int h, int W, int A, int T) {
    ImagePlacement place = PlaceImage(W, A, T, w, h);
    SetStretchBltMode(dc, place.smooth ? HALFTONE : COLORONCOLOR);
    // HALFTONE stretching requires the brush origin to be set again after the mode, or the brush
    // pattern may be misaligned.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    BITMAPINFO info = TopDownBgraInfo(w, h);
    // The shared buffer is read in place; the caller's reference keeps it.
    StretchDIBits(dc, place.x, place.y, place.width, place.height, 0, 0, w, h, pixels->data(),
                  &info, DIB_RGB_COLORS, SRCCOPY);
}

// The presenter's name in a viewer's strip, cut with an ellipsis when the
// window is too narrow for it.
void DrawPresenterLine(HDC dc, int W, const std::string& line) {
    SetTextColor(dc, Colour(kBannerTextColour));
    RECT r{kPresenterLineMargin, 0, W - kPresenterLineMargin, kTopStripHeight};
    std::wstring text = Wide(line);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void DrawBanner(HDC dc, int W) {
    Fill(dc, 0, kBannerTop, W, kBannerBottom, kBannerColour);
    SetTextColor(dc, Colour(kBannerTextColour));
    RECT r{0, kBannerTop, W, kBannerBottom};
    std::wstring text = Wide(BannerText(clientState.selectedMonitor));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

void DrawStatus(HDC dc, int W, int H, int T) {
    RECT area{kStatusMargin, T, W - kStatusMargin, H};
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    if (const char* text = StatusNotice()) {
        std::wstring notice = Wide(text);
        RECT used = area;
        DrawTextW(dc, notice.c_str(), static_cast<int>(notice.size()), &used,
                  DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
        SetTextColor(dc, Colour(kNoticeTextColour));
        RECT at = area;
        DrawTextW(dc, notice.c_str(), static_cast<int>(notice.size()), &at,
                  DT_WORDBREAK | DT_CENTER);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        area.top = used.bottom + metrics.tmHeight + metrics.tmExternalLeading;
        if (area.bottom <= area.top)
            return;
    }
    SetTextColor(dc, Colour(kStatusTextColour));
    std::wstring text = Wide(StatusText(clientState.connected, CopyServerLabel()));
    // The system centres only single lines vertically; these start at the top.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_WORDBREAK | DT_VCENTER | DT_CENTER);
}

}  // namespace

HFONT CreateWindowFont(int cellHeight, int weight) {
    return CreateFontW(cellHeight, 0, 0, 0, weight, FALSE, FALSE, FALSE, HANGUL_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, kWindowFontFace);
}

void PaintMainWindow(HWND window, HDC dc) {
    RECT client;
    GetClientRect(window, &client);
    const int W = client.right - client.left, H = client.bottom - client.top;
    if (W < 1 || H < 1)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, W, H);
    HGDIOBJ previousBitmap = SelectObject(memory, bitmap);

    Fill(memory, 0, 0, W, H, kBackgroundColour);
    const ShareRole role = clientState.role;
    const std::string presenterLine = PresenterStripText(role, clientState.fullScreen);
    const int T = TopStripHeight(role, !presenterLine.empty());
    if (T > 0)
        Fill(memory, 0, 0, W, T, kTopStripColour);
    const int A = std::max(1, H - T);
    ImagePixels pixels;
    int32_t w = 0, h = 0;
    const bool haveImage = TakeDisplayFrame(pixels, w, h);

    SetBkMode(memory, TRANSPARENT);
    HFONT font = CreateWindowFont(kFontCellHeight, kFontWeight);
    HGDIOBJ previousFont = SelectObject(memory, font);
    if (!presenterLine.empty())
        DrawPresenterLine(memory, W, presenterLine);
    if (haveImage && role != ShareRole::Idle) {
        DrawPicture(memory, pixels, w, h, W, A, T);
        if (role == ShareRole::Sharing)
            DrawBanner(memory, W);
    } else {
        DrawStatus(memory, W, H, T);
    }
    SelectObject(memory, previousFont);
    DeleteObject(font);

    // One transfer, so the window never shows a half-drawn state.
    BitBlt(dc, 0, 0, W, H, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previousBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
}
