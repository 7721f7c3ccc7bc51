// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "capture/CaptureBackend.h"
#include "capture/CursorOverlay.h"
#include "capture/MonitorList.h"
#include "capture/PictureRate.h"
#include "codec/H264Encoder.h"
#include "codec/MediaTransform.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 33;
constexpr int kSetupFailureLimit = 10;
constexpr int kFrameRate = 30;
constexpr int kMeanBitrate = 6000000;
constexpr int kMaxBitrate = 12000000;
constexpr int kUnknownCursor = -99999;
// An acquire that returns sooner than this found the change waiting.
constexpr int64_t kPendingNs = 500000;

// When each step of one picture ended (monotonic ns), for the debug log.
struct PictureStamps {
    int64_t acquired = 0;  // the change (or the pointer's move) was noticed
    int64_t taken = 0;     // the pace allowed the picture (acquired, or after its wait)
    int64_t due = 0;       // when the pace allowed it (acquired, or the time waited for)
    int held = 0;          // 0: at once, 1: 1/30 s after the last, 2: when the count was full
    int64_t read = 0;
    int64_t cursor = 0;
    int64_t scaled = 0;
    int64_t converted = 0;
    int64_t encoded = 0;
    int64_t sent = 0;
};

std::atomic<CaptureSourceFactory> sourceFactory{nullptr};
std::atomic<ScaleFunction> scaleFunction{nullptr};
std::atomic<bool> wholePictures{false};

void SleepMs(int ms) {
    std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(ms));
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct CaptureSession {
    MonitorInfo monitor;
    uint64_t generation = 0;
    std::unique_ptr<CaptureSource> source;
    int monitorWidth = 0;
    int monitorHeight = 0;
    MonitorRect rect;  // where the opened monitor lies now
    EncodeSize encode;
    H264Encoder encoder;
    std::vector<uint8_t> captureBuffer;  // the picture, where the source cannot lend it
    std::vector<uint8_t> underCursor;    // the lent picture's pixels under the cursor
    // What changed since the last picture converted (all of it at first),
    // and that picture's scaled and NV12 forms.
    ChangedAreas pending;
    PictureWork work;
    std::vector<EncodedFrame> units;
    PictureRate rate;
    PictureStamps stamps;
    uint32_t pictures = 0;
    int64_t startTime = 0;
    int lastCursorX = kUnknownCursor;
    int lastCursorY = kUnknownCursor;
    bool snapshotPublished = false;
    bool encodedOnce = false;
    bool lastButtonDown = false;
    bool failed = false;
    bool permanentFailure = false;  // trying again cannot help: give up at once
    CaptureFailureHint failureHint = CaptureFailureHint::None;

    // The encoder goes before the source, the reverse of their making.
    ~CaptureSession() { encoder.Close(); }
};

// Each source says in its own words what failed.
void LogOpenFailure(const OpenResult& result) {
    if (!result.reason.empty())
        LogPrintf("Capture: %s", result.reason.c_str());
    else
        LogPrintf("Capture: opening failed at step %d code=0x%08X",
                  static_cast<int>(result.failedStep), result.code);
}

bool SetUpSession(CaptureSession& session) {
    CaptureSourceFactory factory = sourceFactory.load();
    session.source = factory != nullptr ? factory() : MakeSessionCaptureSource();
    OpenResult opened = session.source->Open(session.monitor);
    if (opened.failedStep != OpenStep::None) {
        LogOpenFailure(opened);
        session.permanentFailure = opened.permanent;
        session.failureHint = opened.hint;
        return false;
    }
    session.monitorWidth = opened.width;
    session.monitorHeight = opened.height;
    session.rect = opened.rect;
    if (session.monitorWidth < 1 || session.monitorHeight < 1)
        return false;

    session.encode = ComputeEncodeSize(session.monitorWidth, session.monitorHeight);
    if (session.encode.width < 64 || session.encode.height < 64) {
        LogPrintf("Capture: bad encode size %dx%d", session.encode.width, session.encode.height);
        return false;
    }
    LogPrintf("Capture: monitor %dx%d -> encode %dx%d (scale=%d)", session.monitorWidth,
              session.monitorHeight, session.encode.width, session.encode.height,
              session.encode.scaling ? 1 : 0);
    if (!session.source->CreateStaging()) {
        LogPrintf("Capture: CreateTexture2D failed");
        return false;
    }
    if (!session.encoder.Open(session.encode.width, session.encode.height, kFrameRate, kMeanBitrate,
                              kMaxBitrate)) {
        return false;
    }
    session.startTime = NowNs();
    return true;
}

// A share that was given up is not tried again until the next grant or
// monitor choice, even while the role stays Sharing because the server has
// not answered the ShareStop: one give-up, one box and one ShareStop.
uint64_t givenUpGeneration = 0;
bool givenUp = false;

void FailSetup(const CaptureSession& session, int& setupFailures) {
    SleepMs(200);
    if (session.permanentFailure || ++setupFailures >= kSetupFailureLimit) {
        setupFailures = 0;
        SetCaptureFailureHint(session.failureHint);
        givenUp = true;
        givenUpGeneration = session.generation;
        LogPrintf("Capture: share given up; waiting for a new monitor choice");
        SendFrame(MessageType::ShareStop);
        PostToMainWindow(WM_APP_CAPTURE_FAILED);
    }
}

bool SessionCurrent(const CaptureSession& session) {
    return clientState.connected && clientState.role == ShareRole::Sharing &&
           clientState.shareGeneration == session.generation;
}

void PublishSnapshot(CaptureSession& session, const uint8_t* picture) {
    // The copy is made before the display frame's lock is taken.
    const size_t bytes = static_cast<size_t>(session.monitorWidth) * session.monitorHeight * 4;
    auto pixels = std::make_shared<const std::vector<uint8_t>>(picture, picture + bytes);
    PublishDisplayFrame(std::move(pixels), session.monitorWidth, session.monitorHeight);
    session.snapshotPublished = true;
    PostToMainWindow(WM_APP_FRAME_READY);
}

bool SendUnits(const CaptureSession& session) {
    uint8_t header[kVideoHeaderSize];
    for (const EncodedFrame& unit : session.units) {
        VideoHeader video;
        video.flags = unit.keyframe ? 1 : 0;
        video.width = static_cast<uint16_t>(session.encode.width);
        video.height = static_cast<uint16_t>(session.encode.height);
        PackVideoHeader(video, header);
        if (!SendFrame(MessageType::VideoData, header, kVideoHeaderSize, unit.data.data(),
                       static_cast<uint32_t>(unit.data.size()))) {
            return false;
        }
    }
    return true;
}

enum class TickWork { Continue, EndSession };

void LogStamps(CaptureSession& session) {
    ++session.pictures;
    if (!LogDebugEnabled())
        return;
    unsigned long long bytes = 0;
    for (const EncodedFrame& unit : session.units)
        bytes += unit.data.size();
    const PictureStamps& t = session.stamps;
    LogDebug(
        "Capture: stamps pic=%u bytes=%llu held=%d due=%lld acquired=%lld taken=%lld read=%lld "
        "cursor=%lld scaled=%lld converted=%lld encoded=%lld sent=%lld",
        session.pictures, bytes, t.held, static_cast<long long>(t.due),
        static_cast<long long>(t.acquired), static_cast<long long>(t.taken),
        static_cast<long long>(t.read), static_cast<long long>(t.cursor),
        static_cast<long long>(t.scaled), static_cast<long long>(t.converted),
        static_cast<long long>(t.encoded), static_cast<long long>(t.sent));
}

// Pictures taken before the next one is converted add up.
void NoteChanges(CaptureSession& session, const AcquireResult& acquired) {
    if (acquired.outcome == AcquireOutcome::Acquired && acquired.imageChanged)
        AddChanges(session.pending, acquired.changed, session.monitorWidth, session.monitorHeight);
}

// Sleeps until at, then takes whatever changed meanwhile and the pointer
// where it is then. Outcome of that look: Acquired when more changed.
AcquireOutcome WaitAndLookAgain(CaptureSession& session, PointerState& pointer, int64_t at) {
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(at)));
    AcquireResult newer = session.source->Acquire(0);
    if (newer.outcome == AcquireOutcome::Lost) {
        LogPrintf("Capture: AcquireNextFrame failed hr=0x%08X (session restart)", newer.code);
        return AcquireOutcome::Lost;
    }
    NoteChanges(session, newer);
    session.source->QueryPointer(pointer);
    return newer.outcome;
}

// Holds a picture back until the pace allows it (PictureRate.h); a wait
// ends with a look at what changed meanwhile. lookedAt: when the loop
// began to wait for this change. False: the source was lost.
bool WaitForPictureTime(CaptureSession& session, PointerState& pointer, int64_t lookedAt) {
    // A change that came back at once was there already.
    const bool pending = session.stamps.acquired - lookedAt < kPendingNs;
    const PacedPicture paced = PacePicture(session.rate, NowNs(), pending, [&](int64_t at) {
        PaceLook look;
        const AcquireOutcome looked = WaitAndLookAgain(session, pointer, at);
        look.lost = looked == AcquireOutcome::Lost;
        look.newer = looked == AcquireOutcome::Acquired;
        look.woke = NowNs();
        return look;
    });
    if (paced.lost)
        return false;
    session.stamps.held = paced.held;
    session.stamps.due = paced.due;
    session.stamps.taken = paced.taken;
    return true;
}

struct TakenPicture {
    const uint8_t* pixels = nullptr;  // null when it cannot be read
    uint8_t* writable = nullptr;      // where the cursor can be drawn in
    bool copied = false;              // our own copy: nothing to put back
};

// The picture to work on, without a copy where the source allows: the
// source's own where it lends it or shows it in place, else a copy in
// captureBuffer.
TakenPicture TakePicture(CaptureSession& session) {
    TakenPicture taken;
    if ((taken.writable = session.source->LendImage()) != nullptr) {
        taken.pixels = taken.writable;
        return taken;
    }
    if ((taken.pixels = session.source->ViewImage()) != nullptr)
        return taken;
    session.captureBuffer.resize(static_cast<size_t>(session.monitorWidth) * session.monitorHeight *
                                 4);
    if (!session.source->ReadImage(session.captureBuffer.data()))
        return taken;
    taken.pixels = taken.writable = session.captureBuffer.data();
    taken.copied = true;
    return taken;
}

// A picture shown in place is read only: one the cursor is drawn into is
// copied first.
void MakeWritable(CaptureSession& session, TakenPicture& taken) {
    if (taken.writable != nullptr)
        return;
    const size_t bytes = static_cast<size_t>(session.monitorWidth) * session.monitorHeight * 4;
    session.captureBuffer.assign(taken.pixels, taken.pixels + bytes);
    taken.pixels = taken.writable = session.captureBuffer.data();
    taken.copied = true;
}

// Copies the area's rows out of a picture (save) or back into it.
void CopyArea(uint8_t* picture, int width, const PixelArea& area, std::vector<uint8_t>& saved,
              bool save) {
    if (area.Empty())
        return;
    const size_t row = static_cast<size_t>(area.right - area.left) * 4;
    saved.resize(row * static_cast<size_t>(area.bottom - area.top));
    for (int y = area.top; y < area.bottom; ++y) {
        uint8_t* pixels = picture + (static_cast<size_t>(y) * width + area.left) * 4;
        uint8_t* kept = saved.data() + static_cast<size_t>(y - area.top) * row;
        if (save)
            std::memcpy(kept, pixels, row);
        else
            std::memcpy(pixels, kept, row);
    }
}

// One picture: read, cursor, snapshot, scale, convert, encode, send.
TickWork EncodeAndSend(CaptureSession& session, ScalerContext* scaler,
                       const PointerState& pointer) {
    // A picture that cannot be read is skipped; the next tick tries again.
    TakenPicture taken = TakePicture(session);
    if (taken.pixels == nullptr)
        return TickWork::Continue;
    session.lastButtonDown = pointer.primaryDown;
    session.stamps.read = NowNs();

    CursorImage cursor;
    if (!session.source->QueryCursor(cursor))
        cursor.showing = false;
    const PixelArea drawn = CursorArea(session.monitorWidth, session.monitorHeight, session.rect,
                                       pointer.primaryDown, cursor);
    if (!drawn.Empty())
        MakeWritable(session, taken);
    const uint8_t* picture = taken.pixels;

    // A lent picture is the source's last one, which it compares the next
    // fetch with: what the cursor covers goes back once it is converted.
    const PixelArea covered = taken.copied ? PixelArea{} : drawn;
    if (taken.writable != nullptr) {
        CopyArea(taken.writable, session.monitorWidth, covered, session.underCursor, true);
        DrawCursor(taken.writable, session.monitorWidth, session.monitorHeight, session.rect,
                   pointer.primaryDown, cursor);
    }
    session.stamps.cursor = NowNs();

    if (!session.snapshotPublished)
        PublishSnapshot(session, picture);

    ChangedAreas changes = wholePictures ? ChangedAreas{} : session.pending;
    AddCursorChange(session.work, changes, drawn, session.monitorWidth, session.monitorHeight);
    if (!ConvertPicture(session.work, scaler, picture, session.monitorWidth, session.monitorHeight,
                        session.encode, changes, scaleFunction.load())) {
        session.failed = true;
        return TickWork::EndSession;
    }
    session.pending = NoChange();
    session.stamps.scaled = session.work.scaledAt;
    session.stamps.converted = NowNs();
    if (taken.writable != nullptr)
        CopyArea(taken.writable, session.monitorWidth, covered, session.underCursor, false);
    // The source's buffer is not held while the picture is encoded and sent
    // (a send can wait on a slow network).
    session.source->DoneWithImage();

    // The first picture of a session is a keyframe anyway, so a pending
    // request is left for the next one.
    const bool forceKeyframe =
        !session.encodedOnce || clientState.keyframeRequested.exchange(false);
    const int64_t sampleTime = (NowNs() - session.startTime) / 1000 * 10;
    session.units.clear();
    if (!session.encoder.Encode(session.work.nv12.data(), sampleTime, forceKeyframe, session.units,
                                session.work.nv12Changes)) {
        session.failed = true;
        return TickWork::EndSession;
    }
    session.encodedOnce = true;
    session.stamps.encoded = NowNs();
    if (!SendUnits(session))
        return TickWork::EndSession;
    session.stamps.sent = NowNs();
    session.lastCursorX = pointer.x;
    session.lastCursorY = pointer.y;
    LogStamps(session);
    return TickWork::Continue;
}

// Pictures are taken when something changes, not on a clock: a change is
// taken at once when the pace allows it, else when it does (PictureRate.h).
// With nothing to do a pass still lasts 33 ms, so a still desktop
// costs one wake-up per 33 ms.
void RunFrameLoop(CaptureSession& session, ScalerContext* scaler) {
    PointerState pointer;
    pointer.x = kUnknownCursor;
    pointer.y = kUnknownCursor;
    if (!clientState.running)
        return;
    while (SessionCurrent(session)) {
        const int64_t t0 = NowNs();
        AcquireResult acquired = session.source->Acquire(kTickMs);
        if (acquired.outcome == AcquireOutcome::Lost) {
            LogPrintf("Capture: AcquireNextFrame failed hr=0x%08X (session restart)",
                      acquired.code);
            return;
        }
        session.stamps.acquired = NowNs();
        NoteChanges(session, acquired);
        const bool newImage = acquired.outcome == AcquireOutcome::Acquired && acquired.imageChanged;
        // A failed query keeps the last known pointer, which counts as still.
        session.source->QueryPointer(pointer);
        const bool cursorMoved =
            pointer.x != session.lastCursorX || pointer.y != session.lastCursorY;
        const bool requestPending = clientState.keyframeRequested.load();
        const bool work = !session.snapshotPublished || cursorMoved || requestPending || newImage ||
                          pointer.primaryDown != session.lastButtonDown;
        if (work) {
            if (!WaitForPictureTime(session, pointer, t0))
                return;
            if (EncodeAndSend(session, scaler, pointer) == TickWork::EndSession)
                return;
        } else {
            const int64_t elapsed = NowNs() - t0;
            const int64_t tick = int64_t{kTickMs} * 1000000;
            if (elapsed < tick)
                std::this_thread::sleep_for(std::chrono::nanoseconds(tick - elapsed));
        }
        if (!clientState.running)
            return;
    }
}

void EndSession(CaptureSession& session, int& setupFailures) {
    if (session.failed) {
        setupFailures = 1;
        SleepMs(200);
    } else {
        setupFailures = 0;
    }
}

void RunPass(ScalerContext* scaler, int& setupFailures) {
    if (clientState.role != ShareRole::Sharing || !clientState.connected || scaler == nullptr) {
        setupFailures = 0;
        SleepMs(50);
        return;
    }
    CaptureSession session;
    session.generation = clientState.shareGeneration;
    if (givenUp && session.generation == givenUpGeneration) {
        SleepMs(50);
        return;
    }
    givenUp = false;
    if (!FindMonitor(clientState.selectedMonitor, session.monitor)) {
        SleepMs(100);
        return;
    }
    if (!SetUpSession(session)) {
        FailSetup(session, setupFailures);
        return;
    }
    RunFrameLoop(session, scaler);
    EndSession(session, setupFailures);
}

}  // namespace

void SetCaptureSourceFactoryForTesting(CaptureSourceFactory factory) {
    sourceFactory = factory;
}

void SetScaleFunctionForTesting(ScaleFunction scale) {
    scaleFunction = scale;
}

void SetWholePicturesForTesting(bool whole) {
    wholePictures = whole;
}

// The encoder's transform lives and goes inside the thread's apartment.
void CaptureThread() {
    const bool apartment = EnterMediaThread();
    ScalerContext scaler;
    int setupFailures = 0;
    givenUp = false;
    while (clientState.running)
        RunPass(&scaler, setupFailures);
    LeaveMediaThread(apartment);
}
