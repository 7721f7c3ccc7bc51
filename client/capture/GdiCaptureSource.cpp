// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/GdiCaptureSource.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/Win32Cursor.h"
#include "capture/Win32Handles.h"

namespace {

// The XOR leaves bits set only where two pixels differ, and the mask drops the top byte, which on
// a little-endian machine is the pixel's fourth. So 0xFF102030 and 0x00102030 count as equal.
bool RowsDiffer(const uint8_t* a, const uint8_t* b, int pixels) {
    const uint32_t* x = reinterpret_cast<const uint32_t*>(a);
    const uint32_t* y = reinterpret_cast<const uint32_t*>(b);
    for (int i = 0; i < pixels; ++i) {
        if (((x[i] ^ y[i]) & 0xFFFFFF) != 0)
            return true;
    }
    return false;
}

// Stops at the first differing row. Nothing is clipped here: the caller must pass a rectangle that
// lies inside both images, which share one stride.
bool TileDiffers(const uint8_t* fresh, const uint8_t* last, size_t stride, int x0, int y0, int w,
                 int h) {
    for (int y = y0; y < y0 + h; ++y) {
        size_t at = y * stride + static_cast<size_t>(x0) * 4;
        if (RowsDiffer(fresh + at, last + at, w))
            return true;
    }
    return false;
}

// Open makes the surface, CreateStaging then sizes last from it, and Acquire copies the screen
// into the surface and the differing tiles on into last. ReadImage and LendImage serve last, not
// the surface, so the picture they give changes only through Acquire or through what a borrower
// draws in.
struct GdiCaptureSource : CaptureSource {
    MonitorInfo monitor;
    ScreenDc screen;
    DibSurface surface;
    std::vector<uint8_t> last;  // the last picture, whole tiles updated
    // Makes the next Acquire report a picture even when the screen equals the zero fill of last,
    // as an all-black one does.
    bool first = true;

    OpenResult Open(const MonitorInfo& m) override {
        OpenResult result;
        monitor = m;
        const MonitorRect& r = m.desktopRect;
        result.width = r.right - r.left;
        result.height = r.bottom - r.top;
        result.rect = r;
        if (screen.dc == nullptr) {
            result.failedStep = OpenStep::Connect;
            result.code = GetLastError();
            result.reason = "GDI gave no device context for the screen (error " +
                            std::to_string(result.code) + ")";
            return result;
        }
        if (result.width < 1 || result.height < 1)
            return result;  // the thread refuses the size
        if (!surface.Create(screen.dc, result.width, result.height)) {
            result.failedStep = OpenStep::ReadPath;
            result.code = GetLastError();
            result.reason = "GDI could not make a " + std::to_string(result.width) + "x" +
                            std::to_string(result.height) +
                            " bitmap for the screen's pictures (error " +
                            std::to_string(result.code) + ")";
        }
        return result;
    }

    bool CreateStaging() override {
        // Needs the surface size set by Open. The cast comes first so that the whole product is
        // worked out in size_t.
        last.assign(static_cast<size_t>(surface.width) * surface.height * 4, 0);
        first = true;
        return true;
    }

    AcquireResult Acquire(int timeoutMs) override {
        // Taken before the copy, so that copying and comparing count towards the time-out: with
        // 100 ms given and 15 ms spent, the sleep below lasts 85 ms.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        AcquireResult result;
        const MonitorRect& r = monitor.desktopRect;
        // CAPTUREBLT takes layered windows too, as duplication would.
        if (!BitBlt(surface.dc, 0, 0, surface.width, surface.height, screen.dc, r.left, r.top,
                    SRCCOPY | CAPTUREBLT)) {
            result.outcome = AcquireOutcome::Lost;
            result.code = GetLastError();
            return result;
        }
        // GDI may batch its calls. Flushing completes the copy before the bitmap's memory is read
        // directly; without it the comparison could see older pixels.
        GdiFlush();
        const auto* fresh = static_cast<const uint8_t*>(surface.bits);
        ChangedAreas tiles = NoChange();
        // Both finds the change and stores it: afterwards last matches the screen in the compared
        // bytes.
        bool changed = CopyChangedTiles(fresh, last.data(), surface.width, surface.height, &tiles);
        if (changed || first) {
            result.outcome = AcquireOutcome::Acquired;
            result.imageChanged = true;
            // For the first picture the tiles only tell where it differs from the zero fill, not
            // from an earlier picture, so result.changed keeps its default.
            if (!first)
                result.changed = tiles;
            first = false;
            return result;
        }
        // No change notice exists here: an unchanged screen waits out the
        // time-out like duplication does.
        std::this_thread::sleep_until(deadline);
        return result;
    }

    bool ReadImage(uint8_t* destination) override {
        // The destination must have room for width * height * 4 bytes; the rows are packed.
        std::memcpy(destination, last.data(), last.size());
        return true;
    }
    // The next wait compares the screen with it: the capture thread puts
    // back what it draws in before then.
    uint8_t* LendImage() override { return last.data(); }

    bool QueryPointer(PointerState& pointer) override { return QueryWin32Pointer(pointer); }
    bool QueryCursor(CursorImage& cursor) override { return QueryWin32Cursor(cursor); }
};

}  // namespace

bool CopyChangedTiles(const uint8_t* fresh, uint8_t* last, int width, int height,
                      ChangedAreas* changes) {
    const size_t stride = static_cast<size_t>(width) * 4;
    bool any = false;
    for (int y0 = 0; y0 < height; y0 += kChangeTile) {
        // Tiles at the right and bottom edges are cut to the image: a height of 1080 gives 16
        // tiles of 64 rows and a last one of 56.
        const int h = std::min(kChangeTile, height - y0);
        for (int x0 = 0; x0 < width; x0 += kChangeTile) {
            const int w = std::min(kChangeTile, width - x0);
            if (!TileDiffers(fresh, last, stride, x0, y0, w, h))
                continue;
            any = true;
            if (changes != nullptr)
                AddChangedArea(*changes, PixelArea{x0, y0, x0 + w, y0 + h}, width, height);
            // The whole tile is copied even if one pixel differs, fourth bytes included; skipped
            // tiles keep the fourth bytes they had.
            for (int y = y0; y < y0 + h; ++y) {
                size_t at = y * stride + static_cast<size_t>(x0) * 4;
                std::memcpy(last + at, fresh + at, static_cast<size_t>(w) * 4);
            }
        }
    }
    return any;
}

std::unique_ptr<CaptureSource> MakeGdiCaptureSource() {
    return std::make_unique<GdiCaptureSource>();
}
