// SPDX-License-Identifier: GPL-3.0-or-later
// The capture source on a Wayland desktop: a ScreenCast portal session for
// the chosen monitor, its PipeWire stream, and the newest picture. The
// compositor sends a picture when something changed, and at times the same
// screen again, which the stream passes over, so a wait that times out is a
// still screen. Where the desktop describes the cursor in
// metadata, its place and image come from there and it is drawn here, and
// a move of the pointer alone is a new picture of the same screen; else the
// desktop draws it in (or leaves it out), and the pointer is not known
// here. The button state is never known: a Wayland program cannot read the
// pointer's buttons outside its own windows. The desktop's remembered
// answer is kept per output name, and a cast is checked against the output
// that was picked before it is used or remembered.
#include "capture/CaptureSource.h"
#include "capture/PipeWireStream.h"
#include "capture/PortalMonitors.h"
#include "capture/PortalScreenCast.h"
#include "capture/RestoreTokens.h"
#include "capture/ScreenMonitor.h"
#include "capture/WaylandMonitors.h"
#include "core/ClientLog.h"

namespace {

constexpr int kFormatWaitMs = 5000;

struct PortalCaptureSource final : CaptureSource {
    PortalCast cast;
    std::unique_ptr<PipeWireStream, void (*)(PipeWireStream*)> stream{nullptr, nullptr};
    MonitorRect rect;  // where the stream's picture lies on the virtual screen
    std::string tokenKey;

    ~PortalCaptureSource() override {
        stream.reset();
        ClosePortalCast(cast);
    }
    OpenResult Open(const MonitorInfo& monitor) override;
    bool StartCast(const std::string& token, OpenResult& result);
    bool CreateStaging() override { return stream != nullptr; }
    AcquireResult Acquire(int timeoutMs) override;
    bool ReadImage(uint8_t* destination) override {
        return CopyStreamPicture(stream.get(), destination);
    }
    const uint8_t* ViewImage() override { return ViewStreamPicture(stream.get()); }
    void DoneWithImage() override { EndStreamView(stream.get()); }
    bool QueryPointer(PointerState& pointer) override;
    bool QueryCursor(CursorImage& cursor) override;
};

OpenResult Unavailable(std::string reason, bool permanent, CaptureFailureHint hint) {
    OpenResult result;
    result.failedStep = OpenStep::Unavailable;
    result.reason = "Wayland screen cast: " + reason;
    result.permanent = permanent;
    result.hint = hint;
    return result;
}

// The named output as the compositor lists it now (its size may have
// changed since the list was made); false when the list named none or it
// is gone.
bool CurrentOutput(const MonitorInfo& monitor, ScreenMonitor& output) {
    if (monitor.outputName.empty())
        return false;
    for (const ScreenMonitor& listed : ListWaylandMonitors()) {
        if (listed.name == monitor.outputName) {
            output = listed;
            return true;
        }
    }
    return false;
}

// One cast with token (empty: the desktop's dialog) and its stream, up to
// the negotiated size in result; false with result telling the failure.
bool PortalCaptureSource::StartCast(const std::string& token, OpenResult& result) {
    PortalCastRequest request;
    request.restoreToken = token;
    cast = StartPortalCast(request);
    switch (cast.outcome) {
        case PortalOutcome::Started:
            break;
        case PortalOutcome::NoPortal:
        case PortalOutcome::NoMonitors:
            result = Unavailable(cast.reason, true, CaptureFailureHint::NoPortal);
            return false;
        case PortalOutcome::Refused:
            result = Unavailable(cast.reason, true, CaptureFailureHint::CastRefused);
            return false;
        case PortalOutcome::Failed:
            result = Unavailable(cast.reason, false, CaptureFailureHint::None);
            return false;
    }
    std::string reason;
    stream = OpenPipeWireStream(cast.pipewireFd, cast.streams.front().nodeId,
                                cast.cursorMode == CastCursorMode::Metadata, reason);
    if (!stream ||
        !WaitForStreamSize(stream.get(), kFormatWaitMs, result.width, result.height, reason)) {
        result = Unavailable(reason, false, CaptureFailureHint::None);
        return false;
    }
    return true;
}

OpenResult PortalCaptureSource::Open(const MonitorInfo& monitor) {
    tokenKey = PortalMonitorKey(monitor);
    ScreenMonitor output;
    const bool known = CurrentOutput(monitor, output);
    std::string token = LoadRestoreToken(tokenKey);
    OpenResult result;
    bool remember = true;
    for (;;) {
        if (!StartCast(token, result))
            return result;
        if (!known || CastCanShowOutput(cast.streams.front(), result.width, result.height, output))
            break;
        if (token.empty()) {
            // The user's own pick in the desktop's dialog is shared, but not
            // kept as this monitor's answer.
            LogPrintf(
                "Capture: Wayland screen cast: the share dialog picked another output than "
                "%s (%dx%d)",
                monitor.outputName.c_str(), result.width, result.height);
            remember = false;
            break;
        }
        // A remembered answer for another output (the dialog was answered
        // with that one): forgotten, and the dialog asked again.
        LogPrintf(
            "Capture: Wayland screen cast: the remembered answer for %s casts another "
            "output (%dx%d); asking again",
            monitor.outputName.c_str(), result.width, result.height);
        SaveRestoreToken(tokenKey, "");
        stream.reset();
        ClosePortalCast(cast);
        token.clear();
        result = OpenResult{};
    }
    if (remember && !cast.restoreToken.empty())
        SaveRestoreToken(tokenKey, cast.restoreToken);

    const PortalStream& chosen = cast.streams.front();
    const int left = chosen.hasPosition ? chosen.x : monitor.desktopRect.left;
    const int top = chosen.hasPosition ? chosen.y : monitor.desktopRect.top;
    result.rect = {left, top, left + result.width, top + result.height};
    rect = result.rect;
    return result;
}

AcquireResult PortalCaptureSource::Acquire(int timeoutMs) {
    std::string reason;
    const StreamWait wait = WaitForPicture(stream.get(), timeoutMs, reason);
    if (wait == StreamWait::Lost) {
        LogPrintf("Capture: Wayland screen cast: %s", reason.c_str());
        // A cast the desktop (or its user) stopped is not taken up again
        // unasked: the next one shows the desktop's dialog.
        if (StreamEnded(stream.get()))
            SaveRestoreToken(tokenKey, "");
    }
    return ToAcquireResult(wait);
}

bool PortalCaptureSource::QueryPointer(PointerState& pointer) {
    CastCursor cursor;
    if (!stream || !CopyStreamCursor(stream.get(), cursor))
        return false;
    pointer.x = rect.left + cursor.x;
    pointer.y = rect.top + cursor.y;
    pointer.primaryDown = false;
    return true;
}

bool PortalCaptureSource::QueryCursor(CursorImage& image) {
    CastCursor cursor;
    if (!stream || !CopyStreamCursor(stream.get(), cursor))
        return false;
    image.showing = cursor.visible;
    image.screenX = rect.left + cursor.x;
    image.screenY = rect.top + cursor.y;
    image.xHotspot = cursor.xHotspot;
    image.yHotspot = cursor.yHotspot;
    image.width = cursor.width;
    image.height = cursor.height;
    image.pixels = std::move(cursor.pixels);
    return true;
}

}  // namespace

std::unique_ptr<CaptureSource> MakePortalCaptureSource() {
    return std::make_unique<PortalCaptureSource>();
}
