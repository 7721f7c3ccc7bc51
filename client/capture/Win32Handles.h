// SPDX-License-Identifier: GPL-3.0-or-later
// Owning wrappers for the GDI handles of the Windows capture layer (COM
// interfaces are held by ComRef): each releases what it holds when it goes
// out of scope, so every early return of a setup step frees what the steps
// before made.
#pragma once

#include <windows.h>

#include <utility>

// ComRef, the one counted COM reference of the Windows layers.
#include "codec/MfHandles.h"

// For an out parameter typed void** (QueryInterface, the factories).
template <typename T>
void** OutVoid(ComRef<T>& ref) {
    return reinterpret_cast<void**>(ref.Out());
}

// The header of a top-down, 32-bit B, G, R, X picture of w x h pixels.
inline BITMAPINFO TopDownBgraInfo(int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The screen's device context (GetDC of no window).
struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ScreenDc() = default;
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    ~ScreenDc() {
        if (dc != nullptr)
            ReleaseDC(nullptr, dc);
    }
};

// A memory device context with one DIB section selected into it: top-down,
// 32 bits a pixel, its pixels reachable through bits.
struct DibSurface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
    int width = 0;
    int height = 0;

    DibSurface() = default;
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;
    ~DibSurface() { Reset(); }

    bool Create(HDC compatibleWith, int w, int h) {
        Reset();
        dc = CreateCompatibleDC(compatibleWith);
        if (dc == nullptr)
            return false;
        BITMAPINFO info = TopDownBgraInfo(w, h);
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap == nullptr || bits == nullptr) {
            Reset();
            return false;
        }
        previous = SelectObject(dc, bitmap);
        width = w;
        height = h;
        return true;
    }
    void Reset() {
        if (dc != nullptr && previous != nullptr)
            SelectObject(dc, previous);
        if (bitmap != nullptr)
            DeleteObject(bitmap);
        if (dc != nullptr)
            DeleteDC(dc);
        dc = nullptr;
        bitmap = nullptr;
        previous = nullptr;
        bits = nullptr;
        width = height = 0;
    }
};
