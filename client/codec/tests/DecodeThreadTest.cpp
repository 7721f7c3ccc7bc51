// SPDX-License-Identifier: GPL-3.0-or-later
// The decode thread with the real client state, a socket pair standing for
// the server, and real H.264 from the encoder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "ScriptedTransform.h"
#include "TestLog.h"
#include "TestPictures.h"
#include "codec/DecodeThread.h"
#include "codec/H264Encoder.h"
#include "codec/NV12toBGRA.h"
#include "core/ClientState.h"
#include "protocol/FrameIO.h"

namespace {

using Clock = std::chrono::steady_clock;
using PacketPtr = std::shared_ptr<const VideoPacket>;

std::atomic<int> frameReadyPosts{0};
void CountPost(int message) {
    if (message == WM_APP_FRAME_READY)
        ++frameReadyPosts;
}

bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// A stream of screen pictures as the network thread queues it; picture i is
// a keyframe where keyAt says so.
std::vector<PacketPtr> EncodeStream(int width, int height, int count,
                                    const std::vector<int>& keyAt = {}) {
    std::vector<PacketPtr> packets;
    for (EncodedFrame& frame : EncodeScreenSequence(width, height, count, keyAt)) {
        auto packet = std::make_shared<VideoPacket>();
        packet->keyframe = frame.keyframe;
        packet->width = width;
        packet->height = height;
        packet->data = std::move(frame.data);
        packets.push_back(packet);
    }
    return packets;
}

// Bytes that break a decoder in the middle of a stream: an IDR slice header
// followed by noise.
PacketPtr GarbagePacket(int width, int height, bool keyframe) {
    auto garbage = std::make_shared<VideoPacket>();
    garbage->keyframe = keyframe;
    garbage->width = width;
    garbage->height = height;
    garbage->data.assign({0, 0, 0, 1, 0x65});
    for (int i = 0; i < 4000; ++i)
        garbage->data.push_back(static_cast<uint8_t>(i * 37 + 11));
    return garbage;
}

class DecodeThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartTestLog();
        ResetClientStateForTesting();
        frameReadyPosts = 0;
        InstallPostFunction(CountPost);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        PublishServerSocket(fds[0]);
        clientState.role = ShareRole::Viewing;
    }
    void TearDown() override {
        Stop();
        InstallPostFunction(nullptr);
        CloseServerSocket();
        ::close(fds[1]);
        RestoreRealTransforms();
        ResetClientStateForTesting();
    }

    void Start() { thread = std::thread(DecodeThread); }
    // A fresh thread and log for the next case of a table.
    void StartCase() {
        clientState.running = true;
        frameReadyPosts = 0;
        StartTestLog();
        Start();
    }
    void Stop() {
        if (!thread.joinable())
            return;
        clientState.running = false;
        WakeDecodeQueue();
        thread.join();
    }
    // Puts a packet behind the queue's keyframe gate, as a stream already
    // admitted would.
    static void PushPastTheGate(PacketPtr packet) {
        DecodeQueue& q = clientState.decodeQueue;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            q.awaitingKeyframe = false;
            q.packets.push_back(std::move(packet));
        }
        q.ready.notify_one();
    }
    // Packets that arrived together: the thread finds them all queued.
    static void PushPastTheGate(const std::vector<PacketPtr>& packets) {
        DecodeQueue& q = clientState.decodeQueue;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            q.awaitingKeyframe = false;
            q.packets.insert(q.packets.end(), packets.begin(), packets.end());
        }
        q.ready.notify_one();
    }
    static size_t Queued() {
        std::lock_guard<std::mutex> lock(clientState.decodeQueue.mutex);
        return clientState.decodeQueue.packets.size();
    }
    // Messages the "server" received within the wait.
    std::vector<uint8_t> ReceivedTypes(int waitMs) {
        std::vector<uint8_t> types;
        pollfd p{fds[1], POLLIN, 0};
        while (::poll(&p, 1, waitMs) == 1) {
            uint8_t type = 0;
            std::vector<uint8_t> payload;
            if (!ReadFrame(fds[1], type, payload))
                break;
            EXPECT_TRUE(payload.empty());
            types.push_back(type);
            waitMs = 0;
        }
        return types;
    }
    static std::pair<int, int> ShownSize() {
        ImagePixels pixels;
        int32_t w = 0, h = 0;
        if (!TakeDisplayFrame(pixels, w, h))
            return {0, 0};
        return {w, h};
    }

    int fds[2] = {-1, -1};
    std::thread thread;
};

TEST_F(DecodeThreadTest, NothingIsDecodedBeforeTheFirstKeyframe) {
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 3, {2});
    ASSERT_EQ(stream.size(), 3u);
    ASSERT_TRUE(stream[0]->keyframe);  // picture 0 is the encoder's IDR...
    PushPastTheGate(stream[1]);        // ...so start the viewer at picture 1
    PushPastTheGate(stream[1]);
    PushPastTheGate(stream[2]);
    Start();
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 1; }));
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 1);
    EXPECT_EQ(CountLogMessages("Decode thread: decode failed"), 0);
    EXPECT_EQ(ShownSize(), std::make_pair(320, 240));
    EXPECT_TRUE(ReceivedTypes(0).empty());
}

TEST_F(DecodeThreadTest, BacklogOfThreeIsConvertedAndShownOnce) {
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 3);
    ASSERT_EQ(stream.size(), 3u);
    for (const PacketPtr& packet : stream)
        PushVideoPacket(packet);
    ASSERT_EQ(Queued(), 3u);
    Start();
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 1; }));
    ASSERT_TRUE(WaitFor([] { return Queued() == 0; }));
    ImagePixels pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(TakeDisplayFrame(pixels, w, h));
    // The image shown is the third picture, not one of the two before.
    std::vector<uint8_t> third = MakeScreenPicture(320, 240, 2);
    BgraImage expected = NV12toBGRA(third.data(), third.size(), 320, 240, 320, 240);
    EXPECT_GT(Psnr(*pixels, *expected, true), 35.0);
    std::vector<uint8_t> first = MakeScreenPicture(320, 240, 0);
    BgraImage wrong = NV12toBGRA(first.data(), first.size(), 320, 240, 320, 240);
    EXPECT_GT(Psnr(*pixels, *expected, true), Psnr(*pixels, *wrong, true));
    EXPECT_EQ(CountLogMessages("Decode thread: first image #"), 1);
    EXPECT_EQ(CountLogMessages("Decode thread: first image #1 shown (320x240)"), 1);
    Stop();
    EXPECT_EQ(frameReadyPosts, 1);
}

TEST_F(DecodeThreadTest, NewSizeWaitsForItsKeyframeAndReopens) {
    std::vector<PacketPtr> small = EncodeStream(320, 240, 1);
    std::vector<PacketPtr> large = EncodeStream(640, 480, 3, {2});
    ASSERT_EQ(large.size(), 3u);
    Start();
    PushVideoPacket(small[0]);
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 1; }));
    EXPECT_EQ(ShownSize(), std::make_pair(320, 240));
    PushVideoPacket(large[1]);  // new size, not a keyframe: dropped
    PushVideoPacket(large[2]);  // new size keyframe: reopens
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 2; }));
    EXPECT_EQ(ShownSize(), std::make_pair(640, 480));
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 2);
    EXPECT_EQ(CountLogMessages("Decoder: NV12toBGRA failed"), 0);
    EXPECT_EQ(CountLogMessages("Decode thread: decode failed"), 0);
}

TEST_F(DecodeThreadTest, FailedDecodeEmptiesTheQueueAndAsksForOneKeyframe) {
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 4, {3});
    ASSERT_EQ(stream.size(), 4u);
    Start();
    PushVideoPacket(stream[0]);
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 1; }));
    PushVideoPacket(GarbagePacket(320, 240, false));
    std::vector<uint8_t> types = ReceivedTypes(20000);
    EXPECT_EQ(types, std::vector<uint8_t>{static_cast<uint8_t>(MessageType::KeyframeRequest)});
    EXPECT_EQ(
        CountLogMessages("Decode thread: decode failed -> reset decoder and ask for keyframe"), 1);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);
    EXPECT_EQ(Queued(), 0u);
    // The queue's gate drops a non-keyframe; the thread drops one that gets
    // past it; the keyframe reopens the decoder.
    PushVideoPacket(stream[1]);
    EXPECT_EQ(Queued(), 0u);
    PushPastTheGate(stream[2]);
    PushVideoPacket(stream[3]);
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 2; }));
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 2);
    EXPECT_EQ(CountLogMessages("Decode thread: decode failed"), 1);
    EXPECT_TRUE(ReceivedTypes(0).empty());
}

// A keyframe already queued behind the broken packet restarts the picture at
// once; the packets before it are dropped and no keyframe is asked for.
TEST_F(DecodeThreadTest, FailedDecodeResumesAtAQueuedKeyframe) {
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 4, {2});
    ASSERT_EQ(stream.size(), 4u);
    ASSERT_TRUE(stream[2]->keyframe);
    const struct {
        const char* name;
        bool garbageIsKeyframe;
        std::vector<int> behind;  // queued right after the broken packet
        int shown;                // the picture on screen afterwards
    } cases[] = {
        {"a garbage keyframe, then a valid one", true, {2}, 2},
        {"garbage, a picture, a keyframe, a picture", false, {1, 2, 3}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        PushVideoPacket(stream[0]);
        ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 1; }));
        std::vector<PacketPtr> arriving = {GarbagePacket(320, 240, c.garbageIsKeyframe)};
        for (int i : c.behind)
            arriving.push_back(stream[i]);
        PushPastTheGate(arriving);
        ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 2; }, 10)) << "the valid keyframe lost";
        ImagePixels pixels;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(TakeDisplayFrame(pixels, w, h));
        std::vector<uint8_t> picture = MakeScreenPicture(320, 240, c.shown);
        BgraImage expected = NV12toBGRA(picture.data(), picture.size(), 320, 240, 320, 240);
        EXPECT_GT(Psnr(*pixels, *expected, true), 35.0);
        EXPECT_EQ(CountLogMessages("Decode thread: decode failed -> reset decoder and resume at "
                                   "queued keyframe"),
                  1);
        EXPECT_EQ(CountLogMessages("Decode thread: decode failed -> reset decoder and ask"), 0);
        EXPECT_TRUE(ReceivedTypes(300).empty()) << "asked for a keyframe it already had";
        EXPECT_FALSE(clientState.decodeQueue.awaitingKeyframe);
        Stop();
    }
}

TEST_F(DecodeThreadTest, OnlyTheFirstThreeImagesAreLoggedAcrossShares) {
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 5, {3});
    ASSERT_EQ(stream.size(), 5u);
    Start();
    for (int i = 0; i < 3; ++i) {
        PushVideoPacket(stream[i]);
        ASSERT_TRUE(WaitFor([&] { return frameReadyPosts == i + 1; }));
    }
    // The share ends and another begins; the counter goes on.
    clientState.role = ShareRole::Idle;
    ResetDecodeQueue();
    clientState.role = ShareRole::Viewing;
    PushVideoPacket(stream[3]);
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 4; }));
    PushVideoPacket(stream[4]);
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 5; }));
    std::vector<std::string> lines;
    for (const std::string& m : LogMessages())
        if (m.rfind("Decode thread: first image", 0) == 0)
            lines.push_back(m);
    EXPECT_EQ(lines, (std::vector<std::string>{"Decode thread: first image #1 shown (320x240)",
                                               "Decode thread: first image #2 shown (320x240)",
                                               "Decode thread: first image #3 shown (320x240)"}));
}

// Packets taken while not viewing never reach the decoder: the scripted one
// sees exactly one input, the first of its stream.
TEST_F(DecodeThreadTest, PacketsWhileNotViewingAreDiscarded) {
    auto script = std::make_shared<ScriptedTransform>();
    script->providesSamples = false;
    script->availableTypes = {MakeNv12Type(16, 16, 16)};
    script->outputs = {{kMediaOk, std::vector<uint8_t>(16 * 16 * 3 / 2, 128)}};
    InstallScriptedTransform(script);
    auto key = std::make_shared<VideoPacket>();
    key->keyframe = true;
    key->width = key->height = 16;
    key->data = {0, 0, 1, 0x65, 0};
    auto delta = std::make_shared<VideoPacket>(*key);
    delta->keyframe = false;
    for (ShareRole role : {ShareRole::Idle, ShareRole::Sharing}) {
        clientState.role = role;
        PushPastTheGate(key);
        PushPastTheGate(delta);  // harmless even if the role changes under it
        if (!thread.joinable())
            Start();
        ASSERT_TRUE(WaitFor([] { return Queued() == 0; }));
    }
    clientState.role = ShareRole::Viewing;
    PushPastTheGate(key);
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 1; }));
    EXPECT_EQ(script->inputTimes, std::vector<int64_t>{0});
    EXPECT_EQ(ShownSize(), std::make_pair(16, 16));
}

TEST_F(DecodeThreadTest, FailedOpenPausesAndSendsNothing) {
    InstallNoTransforms();
    auto key = std::make_shared<VideoPacket>();
    key->keyframe = true;
    key->width = key->height = 16;
    key->data = {0, 0, 1, 0x65, 0};
    PushVideoPacket(key);
    PushVideoPacket(key);
    auto started = Clock::now();
    Start();
    ASSERT_TRUE(
        WaitFor([] { return CountLogMessages("Decoder: no H.264 decoder MFT found") == 2; }));
    // The second attempt can only follow the first one's pause.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_TRUE(ReceivedTypes(0).empty());
    EXPECT_EQ(frameReadyPosts, 0);
}

// libavcodec hides a lost picture (it decodes the next one against what it
// has), so only the stream's own numbering shows the loss: one keyframe is
// asked for, the rest of the broken run is dropped, and the next keyframe
// brings the picture back.
TEST_F(DecodeThreadTest, LostPictureAsksForOneKeyframeThoughTheDecoderHidesIt) {
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 14, {12});
    ASSERT_EQ(stream.size(), 14u);
    ASSERT_TRUE(stream[12]->keyframe);
    const struct {
        const char* name;
        std::vector<int> dropped;
        const char* line;
    } cases[] = {
        {"one picture lost",
         {4},
         "Decode thread: frame_num gap (got 5, expected 4) -> reset decoder and ask for keyframe"},
        {"three pictures lost",
         {2, 3, 4},
         "Decode thread: frame_num gap (got 5, expected 2) -> reset decoder and ask for keyframe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        int shown = 0;
        for (int i = 0; i < 12; ++i) {
            if (std::find(c.dropped.begin(), c.dropped.end(), i) != c.dropped.end())
                continue;
            PushVideoPacket(stream[i]);
            // One at a time, as the network delivers them.
            ASSERT_TRUE(WaitFor([] { return Queued() == 0; }));
            if (i < c.dropped.front()) {
                ++shown;
                ASSERT_TRUE(WaitFor([&] { return frameReadyPosts == shown; }));
            }
        }
        std::vector<uint8_t> types = ReceivedTypes(2000);
        EXPECT_EQ(types, std::vector<uint8_t>{static_cast<uint8_t>(MessageType::KeyframeRequest)});
        EXPECT_EQ(CountLogMessages(c.line), 1);
        EXPECT_EQ(CountLogMessages("Decode thread: decode failed"), 0) << "the decoder hid it";
        EXPECT_EQ(frameReadyPosts, shown) << "nothing shown after the loss";
        // The answer restarts the picture.
        PushVideoPacket(stream[12]);
        ASSERT_TRUE(WaitFor([&] { return frameReadyPosts == shown + 1; }));
        PushVideoPacket(stream[13]);
        ASSERT_TRUE(WaitFor([&] { return frameReadyPosts == shown + 2; }));
        EXPECT_TRUE(ReceivedTypes(300).empty());
        Stop();
    }
}

// A decoder that takes every unit and never gives a picture (as one that
// hides a broken stream may): after a second of units one keyframe is asked
// for, and nothing more while the viewer waits for it.
TEST_F(DecodeThreadTest, SilentDecoderAsksForOneKeyframeAfterASecond) {
    auto script = std::make_shared<ScriptedTransform>();
    script->providesSamples = false;
    script->availableTypes = {MakeNv12Type(320, 240, 320)};
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 55);  // no keyframe after the first
    ASSERT_EQ(stream.size(), 55u);
    InstallScriptedTransform(script);  // empty output script: never a picture
    Start();
    const auto started = Clock::now();
    Clock::time_point asked;
    std::vector<uint8_t> types;
    // Units at 30 a second, as a presenter sends a moving desktop.
    for (size_t i = 0; i < stream.size(); ++i) {
        PushVideoPacket(stream[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        if (types.empty()) {
            types = ReceivedTypes(0);
            asked = Clock::now();
        }
    }
    std::vector<uint8_t> later = ReceivedTypes(500);
    types.insert(types.end(), later.begin(), later.end());
    EXPECT_EQ(types, std::vector<uint8_t>{static_cast<uint8_t>(MessageType::KeyframeRequest)});
    EXPECT_GE(asked - started, std::chrono::seconds(1));
    EXPECT_EQ(CountLogMessages("Decode thread: no picture for "), 1);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);
    EXPECT_EQ(frameReadyPosts, 0);
}

// A still desktop sends a unit only now and then: a decoder that gives its
// pictures two units late is not taken as stuck however far apart they come.
TEST_F(DecodeThreadTest, SparseUnitsWithALateDecoderAreNoSilence) {
    auto script = std::make_shared<ScriptedTransform>();
    script->providesSamples = false;
    script->availableTypes = {MakeNv12Type(320, 240, 320)};
    std::vector<uint8_t> picture(320 * 240 * 3 / 2, 128);
    // Two units: nothing yet; then one picture per unit.
    script->outputs.push_back({kMediaNeedMoreInput, {}});
    script->outputs.push_back({kMediaNeedMoreInput, {}});
    for (int i = 0; i < 12; ++i) {
        script->outputs.push_back({kMediaOk, picture});
        script->outputs.push_back({kMediaNeedMoreInput, {}});
    }
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 12);
    ASSERT_EQ(stream.size(), 12u);
    InstallScriptedTransform(script);
    Start();
    for (size_t i = 0; i < stream.size(); ++i) {
        PushVideoPacket(stream[i]);
        ASSERT_TRUE(WaitFor([] { return Queued() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 1100 : 20));
    }
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts == 10; }));
    EXPECT_TRUE(ReceivedTypes(300).empty());
    EXPECT_EQ(CountLogMessages("Decode thread: no picture"), 0);
}

TEST_F(DecodeThreadTest, StopsPromptlyWhenRunningEnds) {
    Start();
    std::this_thread::yield();
    auto stopping = Clock::now();
    Stop();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(5));
}

}  // namespace

namespace {

// Pictures go into kept buffers: one that is still held (the display frame,
// a paint in progress) is never written again, and released ones come back.
TEST_F(DecodeThreadTest, KeptBuffersNeverChangeAnImageStillHeld) {
    std::vector<PacketPtr> stream = EncodeStream(320, 240, 10);
    ASSERT_EQ(stream.size(), 10u);
    Start();
    std::vector<ImagePixels> held;
    std::vector<std::vector<uint8_t>> copies;
    std::set<const uint8_t*> buffers;
    for (size_t i = 0; i < stream.size(); ++i) {
        PushVideoPacket(stream[i]);
        ASSERT_TRUE(WaitFor([&] { return frameReadyPosts == static_cast<int>(i) + 1; }));
        ImagePixels pixels;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(TakeDisplayFrame(pixels, w, h));
        buffers.insert(pixels->data());
        // The first five are held as a slow painter would; the rest are let go.
        if (i < 5) {
            held.push_back(pixels);
            copies.push_back(*pixels);
        }
    }
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(*held[i], copies[i]) << "image " << i << " changed while held";
        std::vector<uint8_t> source = MakeScreenPicture(320, 240, static_cast<int>(i));
        BgraImage expected = NV12toBGRA(source.data(), source.size(), 320, 240, 320, 240);
        EXPECT_GT(Psnr(*held[i], *expected, true), 35.0) << "image " << i;
    }
    // Five held, then the display frame and one in decoding take turns.
    EXPECT_LE(buffers.size(), 5u + 3u);
}

}  // namespace
