// SPDX-License-Identifier: GPL-3.0-or-later
// What the capture thread needs from the platform to stream one monitor:
// open it, wait for a changed picture, read the last picture, and ask where
// the pointer is and what the cursor looks like. Each platform has its own
// sources: XcbCaptureSource (an X display), PortalCaptureSource (a Wayland
// desktop), DxgiCaptureSource and GdiCaptureSource (Windows); CaptureBackend
// picks the session's, and tests put a scripted one in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/CaptureFailure.h"
#include "capture/ChangedAreas.h"
#include "capture/CursorOverlay.h"
#include "capture/MonitorList.h"

// The opening steps, in order, where a failure stopped (a backend may try
// another path on some); what failed, in the source's own words, is the
// result's reason.
enum class OpenStep {
    None = 0,
    Connect,         // reaching the display system
    Screen,          // the screen or graphics adapter numbered adapterIndex
    Monitor,         // its monitor numbered outputIndex
    ReadPath,        // the means of reading pictures
    ChangeTracking,  // the means of noticing changes
    Duplicate,       // watching the monitor with them
    Unavailable,     // capture cannot work here at all
};

struct OpenResult {
    OpenStep failedStep = OpenStep::None;
    uint32_t code = 0;  // an X error code, an HRESULT or a system error, or 0
    int width = 0;      // the monitor's picture size
    int height = 0;
    MonitorRect rect;  // its place on the virtual screen now
    // A failure that trying again cannot mend (a refused share dialog, no
    // portal, XWayland): the share gives up at once.
    bool permanent = false;
    // For a failure: one line for the log after "Capture: ", saying what
    // failed in the platform's own words.
    std::string reason;
    CaptureFailureHint hint = CaptureFailureHint::None;
};

enum class AcquireOutcome {
    Timeout,   // nothing new within the time-out
    Acquired,  // a picture was taken; see imageChanged
    Lost,      // the monitor can no longer be captured: start a new session
};

struct AcquireResult {
    AcquireOutcome outcome = AcquireOutcome::Timeout;
    bool imageChanged = false;  // the desktop picture itself differs from the last one
    uint32_t code = 0;          // for Lost: why, for the log
    // Where it differs, where the source knows (else whole): outside these
    // areas the picture's bytes are the last picture's.
    ChangedAreas changed;
};

struct PointerState {
    int x = 0;  // virtual-screen position of the hot spot
    int y = 0;
    bool primaryDown = false;
};

struct CaptureSource {
    virtual ~CaptureSource() = default;
    virtual OpenResult Open(const MonitorInfo& monitor) = 0;
    // The image that keeps the last picture between waits, of the opened size.
    virtual bool CreateStaging() = 0;
    virtual AcquireResult Acquire(int timeoutMs) = 0;
    // Copies the last acquired picture as packed BGRA rows (width * 4 bytes).
    virtual bool ReadImage(uint8_t* destination) = 0;
    // The last acquired picture where the source keeps it, as packed BGRA
    // rows, so it need not be copied; null where the source cannot lend it
    // (then ReadImage). It stays valid until the next Acquire. The caller
    // may draw into it but must put every byte back before that call.
    virtual uint8_t* LendImage() { return nullptr; }
    // The last acquired picture in place as packed BGRA rows, to be read
    // only, where the source can show it so (else null); valid until
    // DoneWithImage or the next Acquire. For pictures nothing is drawn into.
    virtual const uint8_t* ViewImage() { return LendImage(); }
    // The picture taken from the last Acquire is no longer read.
    virtual void DoneWithImage() {}
    virtual bool QueryPointer(PointerState& pointer) = 0;
    virtual bool QueryCursor(CursorImage& cursor) = 0;
};

using CaptureSourceFactory = std::unique_ptr<CaptureSource> (*)();

// The X display's capture source (for $DISPLAY).
std::unique_ptr<CaptureSource> MakeXcbCaptureSource();
// The Wayland desktop's, through the ScreenCast portal and PipeWire.
std::unique_ptr<CaptureSource> MakePortalCaptureSource();
// Windows: DXGI desktop duplication, and the GDI path (BitBlt of the screen).
std::unique_ptr<CaptureSource> MakeDxgiCaptureSource();
std::unique_ptr<CaptureSource> MakeGdiCaptureSource();
