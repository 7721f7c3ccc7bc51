// SPDX-License-Identifier: GPL-3.0-or-later
// The decode thread on the platform's decoder transform, with the ffmpeg
// tool's stream, and a loopback connection standing for the server: what it
// shows, and how it asks for a keyframe when the decoder fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "FfmpegStream.h"
#include "ScriptedTransform.h"
#include "TestLog.h"
#include "TestPictures.h"
#include "TestSockets.h"
#include "codec/DecodeThread.h"
#include "core/ClientState.h"

namespace {

using PacketPtr = std::shared_ptr<const VideoPacket>;

std::atomic<int> frameReadyPosts{0};
void CountPost(int message) {
    if (message == WM_APP_FRAME_READY)
        ++frameReadyPosts;
}

bool WaitFor(const std::function<bool()>& condition, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class WinDecodeThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartTestLog();
        std::string error;
        ASSERT_TRUE(LoadFfmpegStream(stream, error)) << error;
        ResetClientStateForTesting();
        frameReadyPosts = 0;
        InstallPostFunction(CountPost);
        PublishServerSocket(server.a);
        server.a = -1;  // the client state closes it
        clientState.role = ShareRole::Viewing;
        thread = std::thread(DecodeThread);
    }
    void TearDown() override {
        clientState.running = false;
        WakeDecodeQueue();
        if (thread.joinable())
            thread.join();
        InstallPostFunction(nullptr);
        CloseServerSocket();
        RestoreRealTransforms();
        ResetClientStateForTesting();
    }
    PacketPtr Packet(size_t unit) const {
        auto packet = std::make_shared<VideoPacket>();
        packet->keyframe = stream.keyframes[unit];
        packet->width = stream.width;
        packet->height = stream.height;
        packet->data = stream.units[unit];
        return packet;
    }
    // The picture shown now: the reference it matches best, and how well.
    std::pair<size_t, double> Shown() const {
        ImagePixels pixels;
        int32_t w = 0, h = 0;
        if (!TakeDisplayFrame(pixels, w, h) || pixels == nullptr || w != stream.width ||
            h != stream.height)
            return {0, 0};
        std::pair<size_t, double> best{0, 0};
        for (size_t i = 0; i < stream.reference.size(); ++i) {
            double psnr = Psnr(*pixels, stream.reference[i], true);
            if (psnr > best.second)
                best = {i, psnr};
        }
        return best;
    }
    // Pushes units first..last-1 one after another as the network thread
    // would, each once the one before has left the queue.
    void Feed(size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            PushVideoPacket(Packet(i));
            ASSERT_TRUE(WaitFor([] {
                std::lock_guard<std::mutex> lock(clientState.decodeQueue.mutex);
                return clientState.decodeQueue.packets.empty();
            }));
        }
    }

    // The stream's second group of pictures (an IDR picture at 15) is shown
    // to its end; the decoder may still hold the very last picture.
    void FeedFromTheSecondKeyframeAndSeeTheEnd() {
        ASSERT_TRUE(stream.keyframes[15]);
        const int before = frameReadyPosts;
        Feed(15, 30);
        ASSERT_TRUE(WaitFor([&] { return frameReadyPosts >= before + 13; }));
        auto [index, psnr] = Shown();
        EXPECT_GE(index, 27u);
        EXPECT_GE(psnr, 40.0);
    }

    FfmpegStream stream;
    SocketPair server;  // a: the client's end, b: the server's
    std::thread thread;
};

TEST_F(WinDecodeThreadTest, ShowsTheStreamFromItsFirstKeyframeOn) {
    {
        // Pictures before a keyframe pass the queue's gate here, as after a
        // change of presenter, and must still not be decoded.
        std::lock_guard<std::mutex> lock(clientState.decodeQueue.mutex);
        clientState.decodeQueue.awaitingKeyframe = false;
    }
    Feed(5, 10);
    EXPECT_EQ(frameReadyPosts, 0);
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 0);
    FeedFromTheSecondKeyframeAndSeeTheEnd();
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 1);
    EXPECT_EQ(CountLogMessages("Decode thread: first image #"), 3);
    EXPECT_TRUE(NothingArrives(server.b, std::chrono::milliseconds(200)));
}

// The decoder reports a failure (scripted: the platform's conceals noise):
// one KeyframeRequest reaches the server, and the keyframe that answers it
// opens the real decoder.
TEST_F(WinDecodeThreadTest, FailedDecodeAsksForOneKeyframeAndTheNextOneRecovers) {
    auto broken = std::make_shared<ScriptedTransform>();
    broken->inputResults = {kMediaFail};
    InstallScriptedTransform(broken);
    Feed(0, 1);
    std::optional<Message> request = ReadMessage(server.b);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->type, static_cast<uint8_t>(MessageType::KeyframeRequest));
    EXPECT_TRUE(request->payload.empty());
    EXPECT_TRUE(WaitFor([] { return CountLogMessages("Decode thread: decode failed") == 1; }));
    EXPECT_EQ(
        CountLogMessages("Decode thread: decode failed -> reset decoder and ask for keyframe"), 1);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);
    EXPECT_EQ(frameReadyPosts, 0);
    RestoreRealTransforms();
    Feed(1, 2);  // not a keyframe: the queue's gate drops it
    FeedFromTheSecondKeyframeAndSeeTheEnd();
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 2);
    EXPECT_TRUE(NothingArrives(server.b, std::chrono::milliseconds(200)));
}

// A unit lost in the middle of a group of pictures: the platform's decoder
// may take the next ones without complaint (Wine's does, and shows them
// smeared), so the stream's numbering asks for the keyframe.
TEST_F(WinDecodeThreadTest, LostUnitAsksForOneKeyframeAndTheNextOneRecovers) {
    Feed(0, 4);
    ASSERT_TRUE(WaitFor([] { return frameReadyPosts >= 2; }));
    Feed(5, 10);  // unit 4 is lost
    std::optional<Message> request = ReadMessage(server.b);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->type, static_cast<uint8_t>(MessageType::KeyframeRequest));
    EXPECT_EQ(CountLogMessages("Decode thread: frame_num gap (got 5, expected 4) -> reset "
                               "decoder and ask for keyframe"),
              1);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);
    FeedFromTheSecondKeyframeAndSeeTheEnd();
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 2);
    EXPECT_TRUE(NothingArrives(server.b, std::chrono::milliseconds(200)));
}

}  // namespace
