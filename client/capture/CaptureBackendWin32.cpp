// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: desktop duplication, or the GDI path where the session refuses
// duplication. Monitors come from DXGI (EnumDisplayMonitors where DXGI lists
// none).
#include <windows.h>

#include "capture/CaptureBackend.h"
#include "capture/Win32Monitors.h"
#include "core/ClientLog.h"

namespace {

// The answers of DuplicateOutput that mean "not in this session": a remote
// desktop, a secure desktop, or a system without duplication.
bool DuplicationRefused(const OpenResult& result) {
    const HRESULT hr = static_cast<HRESULT>(result.code);
    return result.failedStep == OpenStep::Duplicate &&
           (hr == E_NOTIMPL || hr == DXGI_ERROR_UNSUPPORTED || hr == E_ACCESSDENIED);
}

// Opens through duplication first and keeps whichever path opened.
struct Win32CaptureSource : CaptureSource {
    std::unique_ptr<CaptureSource> active;

    OpenResult Open(const MonitorInfo& monitor) override {
        active = MakeDxgiCaptureSource();
        OpenResult result = active->Open(monitor);
        const bool gdiOnly = monitor.adapterIndex < 0;
        if (result.failedStep == OpenStep::None) {
            LogPrintf("Capture: path DXGI desktop duplication");
            return result;
        }
        if (!gdiOnly && !DuplicationRefused(result))
            return result;
        if (gdiOnly)
            LogPrintf("Capture: path GDI BitBlt (monitor not listed by DXGI)");
        else
            LogPrintf("Capture: path GDI BitBlt (DuplicateOutput failed hr=0x%08X)", result.code);
        active = MakeGdiCaptureSource();
        return active->Open(monitor);
    }
    // Before Open there is no path yet: nothing to make or read.
    bool CreateStaging() override { return active && active->CreateStaging(); }
    AcquireResult Acquire(int timeoutMs) override {
        if (!active) {
            AcquireResult lost;
            lost.outcome = AcquireOutcome::Lost;
            return lost;
        }
        return active->Acquire(timeoutMs);
    }
    bool ReadImage(uint8_t* destination) override {
        return active && active->ReadImage(destination);
    }
    uint8_t* LendImage() override { return active ? active->LendImage() : nullptr; }
    const uint8_t* ViewImage() override { return active ? active->ViewImage() : nullptr; }
    void DoneWithImage() override {
        if (active)
            active->DoneWithImage();
    }
    bool QueryPointer(PointerState& pointer) override {
        return active && active->QueryPointer(pointer);
    }
    bool QueryCursor(CursorImage& cursor) override { return active && active->QueryCursor(cursor); }
};

}  // namespace

std::unique_ptr<CaptureSource> MakeSessionCaptureSource() {
    return std::make_unique<Win32CaptureSource>();
}

std::vector<ScreenMonitor> ListSessionMonitors() {
    return ListWin32Monitors();
}
