// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/Win32Cursor.h"

#include <algorithm>
#include <cstring>

#include "capture/Win32Handles.h"

namespace {

// The size of the cursor's picture from its bitmaps: a monochrome cursor
// keeps its AND and XOR masks one above the other in a double-height mask.
bool CursorSize(const ICONINFO& icon, int& width, int& height) {
    BITMAP bitmap{};
    HBITMAP source = icon.hbmColor != nullptr ? icon.hbmColor : icon.hbmMask;
    if (source == nullptr || GetObjectW(source, sizeof(bitmap), &bitmap) == 0)
        return false;
    width = bitmap.bmWidth;
    // A monochrome cursor with a 32 x 64 mask comes out as 32 x 32; a colour cursor's bitmap
    // height is taken as it is.
    height = icon.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2;
    width = std::min(width, kCursorBox);
    height = std::min(height, kCursorBox);
    return width > 0 && height > 0;
}

// Fills a fresh surface with one colour, draws the cursor over it and copies the pixels to out,
// row by row from the top. A failure leaves out untouched.
bool DrawOn(HDC screen, HCURSOR handle, int width, int height, uint32_t background,
            std::vector<uint32_t>& out) {
    DibSurface surface;
    if (!surface.Create(screen, width, height))
        return false;
    auto* bits = static_cast<uint32_t*>(surface.bits);
    std::fill(bits, bits + static_cast<size_t>(width) * height, background);
    // Zero width and height without DI_DEFAULTSIZE draw the cursor at its own size, so one larger
    // than the surface is cut off at the right and bottom, not scaled down.
    if (!DrawIconEx(surface.dc, 0, 0, handle, 0, 0, 0, nullptr, DI_NORMAL))
        return false;
    // GDI may still hold the drawing in its batch; the bits may be read directly only after the
    // flush.
    GdiFlush();
    out.assign(bits, bits + static_cast<size_t>(width) * height);
    return true;
}

}  // namespace

bool QueryWin32Pointer(PointerState& pointer) {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetCursorInfo(&info))
        return false;
    pointer.x = info.ptScreenPos.x;
    pointer.y = info.ptScreenPos.y;
    // GetAsyncKeyState reports physical buttons and ignores the swap setting, so the primary one
    // has to be picked here.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
    pointer.primaryDown = (GetAsyncKeyState(button) & 0x8000) != 0;
    return true;
}

void CursorFromTwoBackgrounds(const uint32_t* onBlack, const uint32_t* onWhite, int count,
                              uint32_t* argb) {
    for (int i = 0; i < count; ++i) {
        uint32_t black = onBlack[i] & 0xFFFFFF, white = onWhite[i] & 0xFFFFFF;
        // The green channel stands for all three: what shows through a
        // cursor pixel is the same grey share for every channel.
        int through = static_cast<int>((white >> 8) & 0xFF) - static_cast<int>((black >> 8) & 0xFF);
        // Half-transparent red reads 0x800000 on black and 0xFF7F7F on white: 127 shows through,
        // alpha is 128 and the result 0x80800000. The colour on black is already multiplied by
        // alpha. An inverting pixel gives 255 - 0 reversed, -255, which the clamp turns into alpha
        // 255.
        uint32_t alpha = static_cast<uint32_t>(255 - std::clamp(through, 0, 255));
        argb[i] = alpha == 0 ? 0 : (alpha << 24) | black;
    }
}

bool QueryWin32Cursor(CursorImage& cursor) {
    cursor = CursorImage{};
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetCursorInfo(&info))
        return false;
    cursor.screenX = info.ptScreenPos.x;
    cursor.screenY = info.ptScreenPos.y;
    // A hidden cursor is a success with no picture, only a position.
    if ((info.flags & CURSOR_SHOWING) == 0 || info.hCursor == nullptr)
        return true;
    ICONINFO icon{};
    if (!GetIconInfo(info.hCursor, &icon))
        return false;
    int width = 0, height = 0;
    bool sized = CursorSize(icon, width, height);
    cursor.xHotspot = static_cast<int>(icon.xHotspot);
    cursor.yHotspot = static_cast<int>(icon.yHotspot);
    // GetIconInfo hands over copies of both bitmaps, so they are deleted before any later return,
    // or each query would leak them.
    if (icon.hbmMask != nullptr)
        DeleteObject(icon.hbmMask);
    if (icon.hbmColor != nullptr)
        DeleteObject(icon.hbmColor);
    if (!sized)
        return false;

    ScreenDc screen;
    std::vector<uint32_t> onBlack, onWhite;
    if (screen.dc == nullptr || !DrawOn(screen.dc, info.hCursor, width, height, 0, onBlack) ||
        !DrawOn(screen.dc, info.hCursor, width, height, 0xFFFFFF, onWhite)) {
        return false;
    }
    cursor.pixels.resize(onBlack.size());
    CursorFromTwoBackgrounds(onBlack.data(), onWhite.data(), static_cast<int>(onBlack.size()),
                             cursor.pixels.data());
    cursor.width = width;
    cursor.height = height;
    cursor.showing = true;
    return true;
}
