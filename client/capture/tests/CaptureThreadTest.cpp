// SPDX-License-Identifier: GPL-3.0-or-later
// The capture thread's session logic against a scripted capture source and
// the real encoder: setup failures, lost sessions, scale and encode failures,
// keyframe requests and what is sent when.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "CaptureTestSupport.h"
#include "capture/CaptureThread.h"
#include "capture/MonitorList.h"
#include "capture/PictureRate.h"
#include "codec/MediaTransform.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "protocol/Protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the scripted source does, shared with the test (the factory is a
// plain function, so the script is one global).
struct Script {
    std::mutex mutex;
    int width = 320;
    int height = 240;
    // Opens numbered from 1; those listed fail at Connect. failFrom: every
    // open from this number on fails (0: none).
    int failFrom = 0;
    std::vector<int> failingOpens;
    OpenStep failStep = OpenStep::Connect;
    uint32_t failCode = 0;
    std::string failReason = "scripted: the display went away";
    bool failPermanently = false;  // the failure says trying again cannot help
    bool stagingFails = false;
    // This open points selectedMonitor at a monitor that is not listed.
    int hideMonitorAtOpen = 0;
    // Outcomes handed out by Acquire, in order; when empty it waits for one
    // (pushed with Push) until its time-out. flood: every Acquire hands out a
    // changed picture at once.
    std::deque<AcquireOutcome> acquires;
    std::condition_variable pushed;
    bool flood = false;
    // lend: the source lends its own picture (filled with lendValue) instead
    // of copying it out; view: it shows it to be read only. Each Acquire
    // counts the pixels of that picture found changed.
    bool lend = false;
    bool view = false;
    uint8_t lendValue = 0x33;
    std::vector<uint8_t> lent;
    int dirtyAtAcquire = 0;
    PointerState pointer{100, 100, false};

    // Observations.
    int opens = 0;
    std::vector<int> capturePostsAtOpen;  // WM_APP_CAPTURE_FAILED posts seen by each open
    std::vector<Clock::time_point> openTimes;
    Clock::time_point lostAt;
    int acquireCalls = 0;
    std::vector<Clock::time_point> reads;  // each ReadImage: one picture taken
    size_t done = 0;                       // DoneWithImage calls

    void Push(AcquireOutcome outcome) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            acquires.push_back(outcome);
        }
        pushed.notify_all();
    }
};
Script* script = nullptr;

struct ScriptedSource final : CaptureSource {
    OpenResult Open(const MonitorInfo&) override {
        std::lock_guard<std::mutex> lock(script->mutex);
        int n = ++script->opens;
        script->capturePostsAtOpen.push_back(PostCount(WM_APP_CAPTURE_FAILED));
        script->openTimes.push_back(Clock::now());
        OpenResult result;
        if (n == script->hideMonitorAtOpen)
            clientState.selectedMonitor = 3;
        bool fail = (script->failFrom != 0 && n >= script->failFrom);
        for (int f : script->failingOpens)
            fail = fail || f == n;
        if (fail) {
            result.failedStep = script->failStep;
            result.code = script->failCode;
            result.reason = script->failReason;
            if (script->failPermanently) {
                result.failedStep = OpenStep::Unavailable;
                result.permanent = true;
                result.reason = "scripted: no way to capture";
                result.hint = CaptureFailureHint::CastRefused;
            }
            return result;
        }
        result.width = script->width;
        result.height = script->height;
        result.rect = {0, 0, script->width, script->height};
        return result;
    }
    bool CreateStaging() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        return !script->stagingFails;
    }
    AcquireResult Acquire(int timeoutMs) override {
        AcquireResult result;
        std::unique_lock<std::mutex> lock(script->mutex);
        ++script->acquireCalls;
        for (uint8_t byte : script->lent)
            script->dirtyAtAcquire += byte != script->lendValue;
        if (script->flood) {
            result.outcome = AcquireOutcome::Acquired;
            result.imageChanged = true;
            return result;
        }
        script->pushed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [] { return !script->acquires.empty(); });
        if (!script->acquires.empty()) {
            result.outcome = script->acquires.front();
            script->acquires.pop_front();
            result.imageChanged = result.outcome == AcquireOutcome::Acquired;
            if (result.outcome == AcquireOutcome::Lost)
                script->lostAt = Clock::now();
        }
        return result;
    }
    bool ReadImage(uint8_t* destination) override {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->reads.push_back(Clock::now());
        size_t size = size_t(script->width) * script->height * 4;
        for (size_t i = 0; i < size; ++i)
            destination[i] = static_cast<uint8_t>(i * 7);
        return true;
    }
    uint8_t* LendImage() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        if (!script->lend)
            return nullptr;
        script->reads.push_back(Clock::now());
        script->lent.resize(size_t(script->width) * script->height * 4, script->lendValue);
        return script->lent.data();
    }
    void DoneWithImage() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        ++script->done;
    }
    const uint8_t* ViewImage() override {
        std::lock_guard<std::mutex> lock(script->mutex);
        if (!script->view)
            return nullptr;
        script->reads.push_back(Clock::now());
        script->lent.resize(size_t(script->width) * script->height * 4, script->lendValue);
        return script->lent.data();
    }
    bool QueryPointer(PointerState& pointer) override {
        std::lock_guard<std::mutex> lock(script->mutex);
        pointer = script->pointer;
        return true;
    }
    bool QueryCursor(CursorImage& cursor) override {
        std::lock_guard<std::mutex> lock(script->mutex);
        cursor.showing = true;
        cursor.screenX = script->pointer.x;
        cursor.screenY = script->pointer.y;
        cursor.width = cursor.height = 8;
        cursor.pixels.assign(64, 0xFFFFFFFF);
        return true;
    }
};

std::unique_ptr<CaptureSource> MakeScripted() {
    return std::make_unique<ScriptedSource>();
}

// The real encoder, whose input can be made to fail on demand.
std::atomic<bool> failEncode{false};
std::atomic<int> encodeFailures{0};
std::mutex failTimeMutex;
Clock::time_point encodeFailedAt;

struct FailableTransform final : MediaTransform {
    MediaTransformPtr inner;
    MediaResult SetOutputType(const MediaType& t) override { return inner->SetOutputType(t); }
    MediaResult SetInputType(const MediaType& t) override { return inner->SetInputType(t); }
    MediaResult GetOutputAvailableType(uint32_t i, MediaTypePtr& t) override {
        return inner->GetOutputAvailableType(i, t);
    }
    MediaResult GetOutputCurrentType(MediaTypePtr& t) override {
        return inner->GetOutputCurrentType(t);
    }
    MediaResult GetOutputStreamInfo(OutputStreamInfo& info) override {
        return inner->GetOutputStreamInfo(info);
    }
    MediaResult GetAttributes(MediaAttributes*& a) override { return inner->GetAttributes(a); }
    MediaResult ProcessMessage(TransformMessage m) override { return inner->ProcessMessage(m); }
    MediaResult ProcessInput(const MediaSamplePtr& sample) override {
        if (failEncode) {
            ++encodeFailures;
            std::lock_guard<std::mutex> lock(failTimeMutex);
            encodeFailedAt = Clock::now();
            return kMediaFail;
        }
        return inner->ProcessInput(sample);
    }
    MediaResult ProcessOutput(MediaSamplePtr& sample) override {
        return inner->ProcessOutput(sample);
    }
    std::shared_ptr<CodecApi> QueryCodecApi() override { return inner->QueryCodecApi(); }
};

MediaResult FailableEncoders(TransformCategory category, ActivationList& activations) {
    ActivationList real;
    MediaResult result = EnumAvTransforms(category, real);
    for (const auto& activation : real) {
        auto wrapped = std::make_shared<TransformActivation>();
        wrapped->name = activation->name;
        wrapped->activate = [activation](MediaTransformPtr& transform) {
            auto failable = std::make_shared<FailableTransform>();
            MediaResult r = activation->ActivateObject(failable->inner);
            transform = failable;
            return r;
        };
        activations.push_back(wrapped);
    }
    return result;
}

std::atomic<int> scaleCalls{0};
std::atomic<bool> failScale{false};
Clock::time_point scaleFailedAt;
bool ScriptedScale(ScalerContext* scaler, const uint8_t* source, int sw, int sh, int tw, int th,
                   std::vector<uint8_t>& out) {
    ++scaleCalls;
    if (failScale) {
        std::lock_guard<std::mutex> lock(failTimeMutex);
        scaleFailedAt = Clock::now();
        return false;
    }
    return ScaleBGRA(scaler, source, sw, sh, tw, th, out);
}

class CaptureThreadTest : public CaptureThreadFixture {
  protected:
    void SetUp() override {
        CaptureThreadFixture::SetUp();
        script = &scriptStorage;
        failEncode = false;
        failScale = false;
        encodeFailures = 0;
        scaleCalls = 0;
        SetCaptureSourceFactoryForTesting(MakeScripted);
        SetScaleFunctionForTesting(ScriptedScale);
        SetTransformEnumeratorForTesting(FailableEncoders);
        SetMonitorListForTesting({MonitorInfo{0, 0, 0, "모니터 1 (320x240)", 320, 240,
                                              MonitorRect{0, 0, 320, 240}, "", 0, 0}});
        BecomePresenter();
    }
    void TearDown() override {
        runner.Stop();
        SetCaptureSourceFactoryForTesting(nullptr);
        SetScaleFunctionForTesting(nullptr);
        SetTransformEnumeratorForTesting({});
        script = nullptr;
        CaptureThreadFixture::TearDown();
    }
    int Opens() {
        std::lock_guard<std::mutex> lock(script->mutex);
        return script->opens;
    }
    std::vector<int> PostsAtOpen() {
        std::lock_guard<std::mutex> lock(script->mutex);
        return script->capturePostsAtOpen;
    }

    Script scriptStorage;
};

// The server may never answer the ShareStop (the role stays Sharing): the
// share is still not tried again until the user picks a monitor, which
// starts the count from 0.
TEST_F(CaptureThreadTest, TenFailedSetupsGiveUpOnceAndWaitForANewChoice) {
    script->failFrom = 1;
    runner.Start();
    ASSERT_TRUE(
        WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) == 1; }, std::chrono::seconds(60)));
    // An eleventh try would come 200 ms after the tenth.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(Opens(), 10);
    EXPECT_EQ(ShareStops(), 1);
    EXPECT_EQ(clientState.role.load(), ShareRole::Sharing) << "left to the server's answer";

    ++clientState.shareGeneration;  // the user picks a monitor again
    ASSERT_TRUE(
        WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) == 2; }, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    runner.Stop();
    auto posts = PostsAtOpen();
    ASSERT_EQ(posts.size(), 20u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(posts[i], 0) << "open " << i + 1;
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(posts[i], 1) << "open " << i + 1;
    ASSERT_TRUE(WaitFor([&] { return ShareStops() >= 2; }));
    EXPECT_EQ(ShareStops(), 2);
    // Each failed try waits 200 ms before the next.
    std::lock_guard<std::mutex> lock(script->mutex);
    for (size_t i = 1; i < script->openTimes.size(); ++i) {
        EXPECT_GE(script->openTimes[i] - script->openTimes[i - 1], std::chrono::milliseconds(200));
    }
    EXPECT_EQ(VideoCount(), 0);
    EXPECT_EQ(CountInLog("Capture: scripted: the display went away"), 20);
    EXPECT_EQ(CountInLog("Capture: share given up; waiting for a new monitor choice"), 2);
}

TEST_F(CaptureThreadTest, PermanentFailureGivesUpAtOnceAndWaitsForANewGrant) {
    SetCaptureFailureHint(CaptureFailureHint::None);
    script->failFrom = 1;
    script->failPermanently = true;
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) == 1; }));
    // Until the server answers (or a new grant comes) nothing is tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(Opens(), 1);
    EXPECT_EQ(ShareStops(), 1);
    EXPECT_EQ(PostCount(WM_APP_CAPTURE_FAILED), 1);
    EXPECT_EQ(CountInLog("Capture: scripted: no way to capture"), 1);
    EXPECT_EQ(LastCaptureFailureHint(), CaptureFailureHint::CastRefused);

    ++clientState.shareGeneration;
    ASSERT_TRUE(WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) == 2; }));
    EXPECT_EQ(Opens(), 2);
    // The box's post may come before the ShareStop is read on the far end.
    ASSERT_TRUE(WaitFor([&] { return ShareStops() >= 2; }));
    EXPECT_EQ(ShareStops(), 2);
    EXPECT_EQ(VideoCount(), 0);
}

TEST_F(CaptureThreadTest, LostSessionRestartsWithoutCounting) {
    // Open 1 streams, then its third wait loses the monitor; every later
    // open fails. Had the loss counted, the tenth open would see a give-up.
    script->acquires = {AcquireOutcome::Acquired, AcquireOutcome::Timeout, AcquireOutcome::Lost};
    script->failFrom = 2;
    runner.Start();
    ASSERT_TRUE(
        WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) == 1; }, std::chrono::seconds(60)));
    runner.Stop();
    // Opens 2 to 11 are the ten failures; the share then waits.
    EXPECT_EQ(Opens(), 11);
    EXPECT_EQ(PostsAtOpen()[10], 0);
    EXPECT_EQ(CountInLog("(session restart)"), 1);
    EXPECT_GE(VideoCount(), 1);
}

// A failure while streaming ends the session after 200 ms with the counter
// at 1: nine failed setups then give up.
void ExpectFailureCountsOne(Script* s, const std::function<Clock::time_point()>& failedAt,
                            const std::function<int()>& opens,
                            const std::function<std::vector<int>()>& postsAtOpen) {
    ASSERT_TRUE(
        WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) == 1; }, std::chrono::seconds(60)));
    // Opens 2 to 10 fail; the ninth gives up and the share then waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(opens(), 10);
    auto posts = postsAtOpen();
    EXPECT_EQ(posts[9], 0);
    std::lock_guard<std::mutex> lock(s->mutex);
    EXPECT_GE(s->openTimes[1] - failedAt(), std::chrono::milliseconds(200));
}

TEST_F(CaptureThreadTest, EncodeFailureWaitsAndCountsOne) {
    failEncode = true;
    script->failFrom = 2;
    runner.Start();
    ExpectFailureCountsOne(
        script,
        [] {
            std::lock_guard<std::mutex> lock(failTimeMutex);
            return encodeFailedAt;
        },
        [&] { return Opens(); }, [&] { return PostsAtOpen(); });
    EXPECT_EQ(encodeFailures, 1);
    EXPECT_EQ(VideoCount(), 0);
}

TEST_F(CaptureThreadTest, ScaleFailureWaitsAndCountsOne) {
    script->width = 2560;
    script->height = 1440;
    failScale = true;
    script->failFrom = 2;
    runner.Start();
    ExpectFailureCountsOne(
        script,
        [] {
            std::lock_guard<std::mutex> lock(failTimeMutex);
            return scaleFailedAt;
        },
        [&] { return Opens(); }, [&] { return PostsAtOpen(); });
    EXPECT_EQ(scaleCalls, 1);
    EXPECT_EQ(CountInLog("Capture: monitor 2560x1440 -> encode 1920x1080 (scale=1)"), 1);
}

// The source's own words go to the log as they are; each backend's texts
// are pinned by its own tests (CaptureXTest, WinCaptureTest, the portal's).
TEST_F(CaptureThreadTest, EachSetupFailureLogsTheSourcesLine) {
    struct Case {
        OpenStep step;
        std::string reason;
        bool stagingFails;
        const char* line;
    };
    const Case cases[] = {
        {OpenStep::Connect, "scripted: no display", false, "Capture: scripted: no display\n"},
        {OpenStep::ChangeTracking, "scripted: no change events hr=0x0000000A", false,
         "Capture: scripted: no change events hr=0x0000000A\n"},
        {OpenStep::Monitor, "", false, "Capture: opening failed at step 3 code=0x0000000A\n"},
        {OpenStep::None, "", true, "Capture: CreateTexture2D failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UsePrivateLog();
        clientState.running = true;
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            script->opens = 0;
            script->failFrom = c.stagingFails ? 0 : 1;
            script->failStep = c.step;
            script->failCode = 10;
            script->failReason = c.reason;
            script->stagingFails = c.stagingFails;
        }
        runner.Start();
        ASSERT_TRUE(WaitFor([&] { return Opens() >= 2; }));
        runner.Stop();
        EXPECT_GE(CountInLog(c.line), 1) << ReadLog();
        // Only a setup that got as far as the monitor's size logs the sizes.
        EXPECT_EQ(CountInLog("Capture: monitor 320x240 -> encode 320x240 (scale=0)") > 0,
                  c.stagingFails);
        EXPECT_EQ(VideoCount(), 0);
    }
}

TEST_F(CaptureThreadTest, RequestPendingAtStartIsServedAfterTheFirstPicture) {
    // The first picture is a keyframe anyway and leaves the request alone;
    // the next tick takes it and sends another keyframe, then all is still.
    clientState.keyframeRequested = true;
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 2; }));
    ASSERT_TRUE(WaitFor([&] { return !clientState.keyframeRequested; }));
    int ticks = 0;
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        ticks = script->acquireCalls;
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(script->mutex);
        return script->acquireCalls >= ticks + 5;
    }));
    auto videos = Videos();
    ASSERT_EQ(videos.size(), 2u);
    EXPECT_EQ(UnpackVideoHeader(videos[0].payload.data()).flags, 1);
    EXPECT_EQ(UnpackVideoHeader(videos[1].payload.data()).flags, 1);
}

TEST_F(CaptureThreadTest, OddMonitorEncodesEvenWithoutScaling) {
    script->width = 1365;
    script->height = 767;
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    VideoHeader header = UnpackVideoHeader(Videos()[0].payload.data());
    EXPECT_EQ(header.width, 1364);
    EXPECT_EQ(header.height, 766);
    EXPECT_EQ(CountInLog("Capture: monitor 1365x767 -> encode 1364x766 (scale=0)"), 1);
    EXPECT_EQ(scaleCalls, 0);
    // The snapshot keeps the monitor's own size.
    ImagePixels pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return TakeDisplayFrame(pixels, w, h); }));
    EXPECT_EQ(w, 1365);
    EXPECT_EQ(h, 767);
    EXPECT_EQ(pixels->size(), 1365u * 767u * 4u);
}

TEST_F(CaptureThreadTest, TooSmallMonitorIsAFailedSetup) {
    script->width = 100;
    script->height = 50;
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return Opens() >= 2; }));
    runner.Stop();
    EXPECT_GE(CountInLog("Capture: bad encode size 100x50"), 1);
    EXPECT_EQ(VideoCount(), 0);
}

TEST_F(CaptureThreadTest, SendsOnlyOnChangeAndHonoursKeyframeRequests) {
    runner.Start();
    // The first tick works (no snapshot yet): one keyframe, one snapshot.
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    ASSERT_TRUE(WaitFor([&] { return PostCount(WM_APP_FRAME_READY) >= 1; }));
    auto first = Videos()[0];
    ASSERT_GT(first.payload.size(), kVideoHeaderSize);
    VideoHeader header = UnpackVideoHeader(first.payload.data());
    EXPECT_EQ(header.flags, 1);
    EXPECT_EQ(header.width, 320);
    EXPECT_EQ(header.height, 240);
    {
        ImagePixels pixels;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(TakeDisplayFrame(pixels, w, h));
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        // The cursor (opaque white, hot spot at its corner) is drawn in.
        EXPECT_EQ((*pixels)[(100 * 320 + 100) * 4], 255);
    }

    // Still: several ticks pass and nothing goes out.
    int ticks = 0;
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        ticks = script->acquireCalls;
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(script->mutex);
        return script->acquireCalls >= ticks + 10;
    }));
    const int still = VideoCount();
    EXPECT_EQ(still, 1);

    // A keyframe request: one more picture, a keyframe, and the flag is taken.
    clientState.keyframeRequested = true;
    ASSERT_TRUE(WaitFor([&] { return VideoCount() > still; }));
    ASSERT_TRUE(WaitFor([&] { return !clientState.keyframeRequested; }));
    EXPECT_EQ(UnpackVideoHeader(Videos().back().payload.data()).flags, 1);

    // The cursor moves: one more picture, not a keyframe.
    const int beforeMove = VideoCount();
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->pointer.x = 150;
    }
    ASSERT_TRUE(WaitFor([&] { return VideoCount() > beforeMove; }));
    EXPECT_EQ(UnpackVideoHeader(Videos().back().payload.data()).flags, 0);

    // Button down, then up: one picture each.
    for (bool down : {true, false}) {
        const int before = VideoCount();
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            script->pointer.primaryDown = down;
        }
        ASSERT_TRUE(WaitFor([&] { return VideoCount() == before + 1; }));
        int now = 0;
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            now = script->acquireCalls;
        }
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(script->mutex);
            return script->acquireCalls >= now + 5;
        }));
        EXPECT_EQ(VideoCount(), before + 1) << (down ? "press" : "release");
    }

    // A new generation opens a new session whose first picture is a
    // keyframe, with one more snapshot.
    const int videos = VideoCount();
    const int frames = PostCount(WM_APP_FRAME_READY);
    ++clientState.shareGeneration;
    ASSERT_TRUE(WaitFor([&] { return Opens() >= 2 && VideoCount() > videos; }));
    EXPECT_EQ(UnpackVideoHeader(Videos()[videos].payload.data()).flags, 1);
    ASSERT_TRUE(WaitFor([&] { return PostCount(WM_APP_FRAME_READY) == frames + 1; }));
    for (auto& video : Videos()) {
        VideoHeader h = UnpackVideoHeader(video.payload.data());
        EXPECT_EQ(h.width, 320);
        EXPECT_EQ(h.height, 240);
    }
    // Not sharing any more: the session ends and nothing more is sent.
    clientState.role = ShareRole::Idle;
    const int opens = Opens();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Opens(), opens);
}

TEST_F(CaptureThreadTest, MissingMonitorWaitsWithoutCounting) {
    clientState.selectedMonitor = 3;
    runner.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Opens(), 0);
    clientState.selectedMonitor = 0;
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    EXPECT_EQ(PostCount(WM_APP_CAPTURE_FAILED), 0);
}

TEST_F(CaptureThreadTest, MissingMonitorKeepsTheFailureCount) {
    // Five failed setups, a while without the monitor, then five more: the
    // tenth in all gives up, as the wait for the monitor counts nothing.
    script->failFrom = 1;
    script->hideMonitorAtOpen = 5;
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return Opens() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Opens(), 5);
    clientState.selectedMonitor = 0;
    ASSERT_TRUE(
        WaitFor([&] { return PostCount(WM_APP_CAPTURE_FAILED) == 1; }, std::chrono::seconds(60)));
    runner.Stop();
    EXPECT_EQ(Opens(), 10);
    EXPECT_EQ(PostsAtOpen()[9], 0);
}

}  // namespace

TEST_F(CaptureThreadTest, ChangesAreTakenAtOnceWhileTheCountHoldsOne) {
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(VideoCount(), 1);

    // The last picture is old, the count full: the change is taken as soon
    // as it comes, and so is one right behind it.
    const Clock::time_point changed = Clock::now();
    for (int count = 2; count <= 4; ++count) {
        script->Push(AcquireOutcome::Acquired);
        ASSERT_TRUE(WaitFor([&] { return VideoCount() >= count; }));
    }
    // A third finds the count empty and waits until it is full again, two
    // intervals after the first of them.
    std::lock_guard<std::mutex> lock(script->mutex);
    ASSERT_EQ(script->reads.size(), 4u);
    const auto first = script->reads[1] - changed;
    const auto second = script->reads[2] - script->reads[1];
    const auto third = script->reads[3] - script->reads[1];
    EXPECT_LT(first, std::chrono::milliseconds(25)) << "not taken at once";
    EXPECT_LT(second, std::chrono::milliseconds(25)) << "the second not taken at once";
    const auto full = std::chrono::nanoseconds(2 * kPictureIntervalNs);
    EXPECT_GE(third, full - std::chrono::milliseconds(2));
    EXPECT_LT(third, full + std::chrono::milliseconds(25)) << "not taken when the count was full";
}

// The debug stamps' due times (the rate's clock), in order.
std::vector<long long> DueTimes(const std::string& log) {
    std::vector<long long> due;
    for (size_t at = log.find("Capture: stamps pic="); at != std::string::npos;
         at = log.find("Capture: stamps pic=", at + 1)) {
        const size_t field = log.find(" due=", at);
        if (field != std::string::npos)
            due.push_back(std::atoll(log.c_str() + field + 5));
    }
    return due;
}

TEST_F(CaptureThreadTest, FloodedChangesNeverMakeMoreThanThirtyPicturesASecond) {
    EnableLogDebugForTesting();
    script->flood = true;
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 100; }, std::chrono::seconds(60)));
    runner.Stop();
    std::vector<Clock::time_point> reads;
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        reads = script->reads;
    }
    // Every picture taken went to the server, as one message.
    ASSERT_TRUE(WaitFor([&] { return static_cast<size_t>(VideoCount()) == reads.size(); }));
    // 31 pictures in a row never fit in one second on the rate's clock.
    const std::vector<long long> due = DueTimes(ReadLog());
    ASSERT_EQ(due.size(), reads.size());
    for (size_t i = 30; i < due.size(); ++i)
        EXPECT_GE(due[i] - due[i - 30], 1000000000LL) << "picture " << i;
    // The reads follow those times, late by the thread's wake-ups (which a
    // busy machine makes longer) but never in a burst; the server's arrival
    // times would add the encoder's and the socket's jitter.
    for (size_t i = 30; i < reads.size(); ++i)
        EXPECT_GE(reads[i] - reads[i - 30], std::chrono::milliseconds(975)) << "picture " << i;
    // Yet the flood is served near the cap, not at some slower pace.
    const double seconds = std::chrono::duration<double>(reads.back() - reads.front()).count();
    EXPECT_GT((reads.size() - 1) / seconds, 20.0);
}

// A source's own picture (lent, or shown to be read only) is left as it
// was: the cursor is in what is encoded, but a lent picture gets back what
// the cursor covered and a shown one is copied before the cursor is drawn,
// so a later picture of the same desktop shows no cursor where it was.
class OwnPicture : public CaptureThreadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OwnPicture, StaysAsItWasWhileTheCursorIsInTheEncodedPicture) {
    (GetParam() ? script->lend : script->view) = true;
    runner.Start();
    ASSERT_TRUE(WaitFor([&] { return VideoCount() >= 1; }));
    ImagePixels snapshot;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return TakeDisplayFrame(snapshot, w, h); }));
    // The snapshot has the (white, 8 x 8) cursor at the pointer.
    EXPECT_EQ((*snapshot)[(size_t(100) * 320 + 100) * 4], 0xFF);
    EXPECT_EQ((*snapshot)[(size_t(50) * 320 + 50) * 4], 0x33);

    // The cursor moves, with the button down and up (the click disc too).
    for (PointerState p : {PointerState{200, 120, false}, PointerState{319, 239, true},
                           PointerState{0, 0, true}, PointerState{10, 10, false}}) {
        const int before = VideoCount();
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            script->pointer = p;
        }
        ASSERT_TRUE(WaitFor([&] { return VideoCount() > before; }));
    }
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(script->mutex);
        return script->acquireCalls > 0 && script->reads.size() >= 5;
    }));
    runner.Stop();
    std::lock_guard<std::mutex> lock(script->mutex);
    EXPECT_EQ(script->dirtyAtAcquire, 0);
    EXPECT_EQ(std::count(script->lent.begin(), script->lent.end(), script->lendValue),
              static_cast<long>(script->lent.size()));
    EXPECT_EQ(script->done, script->reads.size()) << "every picture taken is given back";
}

INSTANTIATE_TEST_SUITE_P(LentOrShown, OwnPicture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Lent" : "Shown";
                         });
