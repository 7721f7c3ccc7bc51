// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClientState.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

// Tests the state the client's threads share: the decode queue and its keyframe gate, framed sends
// on the server socket, the picture handed to the painter, posts to the main window and the server
// label. The tests work on one global clientState, so the fixture resets it before and after each
// of them. Queue tests push tagged packets and check what comes out and in which order. Tests that
// need a connection call Connect first and then read at peer, the other end of a socket pair, the
// bytes the client wrote.
std::shared_ptr<const VideoPacket> Packet(bool keyframe, uint8_t tag = 0) {
    auto p = std::make_shared<VideoPacket>();
    p->keyframe = keyframe;
    p->width = 64;
    p->height = 48;
    p->data = {tag};
    return p;
}

// Everything that has arrived at the peer without blocking.
std::vector<uint8_t> Drain(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        // Ends on an empty buffer, a closed connection and an error alike, so an empty result
        // means just that nothing could be read. Callers drain after SendFrame has returned, when
        // its bytes are already in this end's buffer.
        if (n <= 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

// A connected client: serverSocket is one end of a stream socket pair, the
// test reads what the client wrote from the other end.
struct StateTest : ::testing::Test {
    // The end the test owns, -1 while there is none. The other end belongs to clientState once
    // published and is closed through CloseServerSocket.
    int peer = -1;

    void SetUp() override {
        ResetClientStateForTesting();
        RecordPosts();
    }
    void TearDown() override {
        // Also runs for tests that never connected or have already closed the socket, so a
        // repeated close has to be harmless. It comes before the reset, while clientState still
        // holds the descriptor.
        CloseServerSocket();
        if (peer >= 0)
            ::close(peer);
        InstallPostFunction(nullptr);
        ResetClientStateForTesting();
    }
    // The ASSERT returns from this helper and not from the calling test; peer then stays -1 and
    // nothing is published.
    void Connect() {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Publishing also marks the client connected: the tests send right after this without
        // setting the flag.
        PublishServerSocket(fds[0]);
        peer = fds[1];
    }
};

TEST_F(StateTest, InitialValues) {
    EXPECT_EQ(clientState.serverSocket, -1);
    EXPECT_FALSE(clientState.connected);
    EXPECT_TRUE(clientState.running);
    EXPECT_EQ(clientState.role, ShareRole::Idle);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);
    EXPECT_EQ(sizeof(ShareRole), 1u);
    // Pins the message numbers, so that inserting or reordering a message shows up here.
    EXPECT_EQ(WM_APP_FRAME_READY, 32769);
    EXPECT_EQ(WM_APP_CAPTURE_FAILED, 32772);
}

TEST_F(StateTest, GateAdmitsOnlyAKeyframeAndDiscardsWhatCameBefore) {
    PushVideoPacket(Packet(false));
    EXPECT_EQ(QueuedPackets(), 0u);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);

    PushVideoPacket(Packet(true, 1));
    EXPECT_EQ(QueuedPackets(), 1u);
    EXPECT_FALSE(clientState.decodeQueue.awaitingKeyframe);

    PushVideoPacket(Packet(false, 2));  // an open gate admits the rest
    std::shared_ptr<const VideoPacket> taken;
    bool last = false;
    ASSERT_EQ(WaitForVideoPacket(taken, last), PacketWait::Packet);
    EXPECT_EQ(taken->data[0], 1);
    // last tells whether the queue is empty after the take: false here, as packet 2 still waits,
    // and true for the next one.
    EXPECT_FALSE(last);
    ASSERT_EQ(WaitForVideoPacket(taken, last), PacketWait::Packet);
    EXPECT_EQ(taken->data[0], 2);
    EXPECT_TRUE(last);
}

TEST_F(StateTest, ResetEmptiesAndClosesTheGate) {
    PushVideoPacket(Packet(true));
    PushVideoPacket(Packet(false));
    ResetDecodeQueue();
    EXPECT_EQ(QueuedPackets(), 0u);
    // An empty queue alone would not show that the gate closed; a dropped non-keyframe does.
    PushVideoPacket(Packet(false));
    EXPECT_EQ(QueuedPackets(), 0u);
}

// After a failed decode: what stays queued, by the packets queued (K a
// keyframe, d another picture; the tag is the position).
TEST_F(StateTest, DropUntilKeyframeKeepsTheFirstQueuedKeyframeAndWhatFollows) {
    const struct {
        const char* queued;
        const char* left;
    } cases[] = {{"dKd", "Kd"}, {"ddKdK", "KdK"}, {"Kd", "Kd"}, {"dd", ""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queued);
        ResetDecodeQueue();
        std::string queued = c.queued;
        {
            // Filled by hand, because a closed gate would refuse the leading d of a case such as
            // "dKd". The inner scope releases the mutex before the call under test, which could
            // not take it again on this thread.
            std::lock_guard<std::mutex> lock(clientState.decodeQueue.mutex);
            clientState.decodeQueue.awaitingKeyframe = false;
            for (size_t i = 0; i < queued.size(); ++i)
                clientState.decodeQueue.packets.push_back(
                    Packet(queued[i] == 'K', static_cast<uint8_t>(i)));
        }
        std::string left = c.left;
        // The return value says whether anything is left to decode.
        EXPECT_EQ(DropQueueUntilKeyframe(), !left.empty());
        std::lock_guard<std::mutex> lock(clientState.decodeQueue.mutex);
        std::string got;
        // Position of the first packet kept. For "ddKdK" with "KdK" left it is 5 - 3 = 2, so the
        // tags must read 2, 3, 4.
        size_t first = queued.size() - left.size();
        for (size_t i = 0; i < clientState.decodeQueue.packets.size(); ++i) {
            const VideoPacket& p = *clientState.decodeQueue.packets[i];
            got += p.keyframe ? 'K' : 'd';
            EXPECT_EQ(p.data[0], first + i) << "order kept";
        }
        EXPECT_EQ(got, left);
        // With nothing left the gate closes; with a keyframe in front it stays open.
        EXPECT_EQ(clientState.decodeQueue.awaitingKeyframe.load(), left.empty());
    }
}

TEST_F(StateTest, OverflowEmptiesQueueAndRequestsOneKeyframe) {
    Connect();
    PushVideoPacket(Packet(true));
    // Starts at 1 because the keyframe already takes one place, which fills the queue exactly to
    // its limit.
    for (size_t i = 1; i < kDecodeQueueLimit; ++i)
        PushVideoPacket(Packet(false));
    EXPECT_EQ(QueuedPackets(), kDecodeQueueLimit);  // the 90th is kept
    EXPECT_FALSE(clientState.decodeQueue.awaitingKeyframe);
    EXPECT_TRUE(Drain(peer).empty());

    PushVideoPacket(Packet(false));  // the 91st
    EXPECT_EQ(QueuedPackets(), 0u);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);
    std::vector<uint8_t> wire = Drain(peer);
    // A bare header: four magic bytes, type 9 and a length of zero in four bytes. Comparing
    // everything that arrived also proves that one request was sent and not several.
    const std::vector<uint8_t> request = {0x32, 0x52, 0x54, 0x56, 9, 0, 0, 0, 0};
    EXPECT_EQ(wire, request);

    PushVideoPacket(Packet(false));  // gate closed again: dropped, nothing sent
    EXPECT_EQ(QueuedPackets(), 0u);
    EXPECT_TRUE(Drain(peer).empty());
}

TEST_F(StateTest, OverflowWhileDisconnectedStillEmptiesTheQueue) {
    PushVideoPacket(Packet(true));
    // With the keyframe this makes one packet more than the limit, so the last push overflows.
    // There is no socket to send a request on, and the queue must be emptied all the same.
    for (size_t i = 0; i < kDecodeQueueLimit; ++i)
        PushVideoPacket(Packet(false));
    EXPECT_EQ(QueuedPackets(), 0u);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);
}

TEST_F(StateTest, WaitReturnsEmptyAfterItsBoundedWaitAndStoppedOnShutdown) {
    std::shared_ptr<const VideoPacket> taken;
    bool last = false;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForVideoPacket(taken, last), PacketWait::Empty);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    // A waiter blocked on an empty queue leaves when running is cleared and
    // everyone is woken, even with a packet arriving later.
    std::promise<PacketWait> result;
    std::thread waiter([&] {
        std::shared_ptr<const VideoPacket> p;
        bool l = false;
        PacketWait w = PacketWait::Empty;
        // Each wait is bounded and may give Empty before the shutdown comes, so the waiter asks
        // again until it gets another answer.
        while (w == PacketWait::Empty)
            w = WaitForVideoPacket(p, l);
        result.set_value(w);
    });
    // Cleared before the wake-up: a waiter woken first could still see running as true and go back
    // to waiting.
    clientState.running = false;
    WakeDecodeQueue();
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), PacketWait::Stopped);
    waiter.join();

    PushVideoPacket(Packet(true));
    // The shutdown wins even over a keyframe pushed just before.
    EXPECT_EQ(WaitForVideoPacket(taken, last), PacketWait::Stopped);
}

TEST_F(StateTest, SendFrameWhileDisconnectedWritesNothing) {
    Connect();
    clientState.connected = false;  // socket published but not marked up
    EXPECT_FALSE(SendFrame(MessageType::ShareRequest));
    CloseServerSocket();
    EXPECT_FALSE(SendFrame(MessageType::ShareRequest));
    // peer is still open here, so bytes from either refused send would be found.
    EXPECT_TRUE(Drain(peer).empty());
}

TEST_F(StateTest, SendFrameWritesHeaderAndBothPiecesAsOnePayload) {
    Connect();
    const uint8_t a[] = {1, 2, 3, 4, 5};
    const uint8_t b[] = {6, 7, 8};
    struct Case {
        const void* part1;
        uint32_t length1;
        const void* part2;
        uint32_t length2;
        std::vector<uint8_t> payload;
    } cases[] = {
        {nullptr, 0, nullptr, 0, {}},
        {a, 5, b, 3, {1, 2, 3, 4, 5, 6, 7, 8}},
        {a, 5, nullptr, 0, {1, 2, 3, 4, 5}},
        {nullptr, 0, b, 3, {6, 7, 8}},
        {a, 0, b, 3, {6, 7, 8}},
    };
    // The last case passes a valid pointer with length 0: the length decides what is sent, not the
    // pointer.
    for (const Case& c : cases) {
        ASSERT_TRUE(SendFrame(MessageType::VideoData, c.part1, c.length1, c.part2, c.length2));
        std::vector<uint8_t> wire = Drain(peer);
        // Stops the test on a short message before the header is unpacked from too few bytes.
        ASSERT_EQ(wire.size(), kFrameHeaderSize + c.payload.size());
        FrameHeader header = UnpackFrameHeader(wire.data());
        EXPECT_EQ(header.magic, kFrameMagic);
        EXPECT_EQ(header.type, 7);
        EXPECT_EQ(header.length, c.payload.size());
        EXPECT_EQ(std::vector<uint8_t>(wire.begin() + kFrameHeaderSize, wire.end()), c.payload);
    }
}

TEST_F(StateTest, SendFrameToAClosedPeerFailsWithoutSignal) {
    Connect();
    ::close(peer);
    // Keeps TearDown from closing the same number a second time.
    peer = -1;
    // Writing to a closed stream raises SIGPIPE by default, which would end the test program, so
    // reaching the next line is part of the check.
    EXPECT_FALSE(SendFrame(MessageType::ShareStop));
    EXPECT_TRUE(clientState.connected);  // left for the network thread to notice
}

// Four threads send at once; every message must arrive whole, in one piece.
TEST_F(StateTest, ConcurrentSendersNeverInterleave) {
    Connect();
    constexpr int kThreads = 4;
    constexpr int kMessagesEach = 300;
    std::thread reader([&] {
        // On a failed check, release the senders instead of leaving them blocked.
        struct Release {
            int fd;
            // Runs on every way out of the lambda, including the return inside a failed ASSERT. On
            // the normal way out all messages have been read, so nothing is cut off.
            ~Release() { ::shutdown(fd, SHUT_RDWR); }
        } release{peer};
        int seen[kThreads] = {};
        uint8_t type = 0;
        std::vector<uint8_t> payload;
        for (int i = 0; i < kThreads * kMessagesEach; ++i) {
            ASSERT_TRUE(ReadFrame(peer, type, payload));
            ASSERT_EQ(type, 7);
            ASSERT_GE(payload.size(), 2u);
            uint8_t tag = payload[0];
            ASSERT_LT(tag, kThreads);
            // A sender fills both pieces with its own number, so one foreign byte reveals a
            // message mixed with another's.
            for (uint8_t byte : payload)
                ASSERT_EQ(byte, tag);
            ++seen[tag];
        }
        for (int count : seen)
            EXPECT_EQ(count, kMessagesEach);
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t] {
            for (int i = 0; i < kMessagesEach; ++i) {
                // Sizes beyond the socket buffer force partial sends.
                std::vector<uint8_t> head(1 + (i * 37) % 3000, static_cast<uint8_t>(t));
                // Both sizes are at least 1, which gives the two bytes the reader insists on. For
                // i = 1 the head has 38 bytes and the body 7920; for i = 9 the body wraps round to
                // 1272.
                std::vector<uint8_t> body((i * 7919) % 70000 + 1, static_cast<uint8_t>(t));
                ASSERT_TRUE(SendFrame(MessageType::VideoData, head.data(),
                                      static_cast<uint32_t>(head.size()), body.data(),
                                      static_cast<uint32_t>(body.size())));
            }
        });
    }
    for (auto& s : senders)
        s.join();
    reader.join();
}

// A sender stuck on a peer that never reads holds sendMutex; neither the
// window's shutdown nor the network thread's close may wait for it.
void StartStuckSender(int peer, std::promise<bool>& result, std::thread& sender) {
    // The thread keeps a reference to the caller's promise, so the caller has to join it before
    // that promise goes out of scope.
    sender = std::thread([&result] {
        // 8 MiB, meant to be far more than the socket buffers take, so the send blocks part way.
        std::vector<uint8_t> big(8 << 20, 0xAB);
        result.set_value(
            SendFrame(MessageType::VideoData, big.data(), static_cast<uint32_t>(big.size())));
    });
    // Bytes waiting at the peer prove that the send has begun; without this the test could shut
    // the socket before the sender got to it.
    ASSERT_TRUE(WaitUntil([peer] {
        int queued = 0;
        return ::ioctl(peer, FIONREAD, &queued) == 0 && queued > 0;
    }));
}

TEST_F(StateTest, WindowShutdownDoesNotWaitForABlockedSend) {
    Connect();
    std::promise<bool> sent;
    std::thread sender;
    StartStuckSender(peer, sent, sender);
    // Runs on a thread of its own so that a shutdown waiting for the sender is reported by the
    // time limit below.
    auto shutdownDone = std::async(std::launch::async, ShutdownServerSocket);
    EXPECT_EQ(shutdownDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto sendDone = sent.get_future();
    ASSERT_EQ(sendDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The message was cut short, so the released send must report failure.
    EXPECT_FALSE(sendDone.get());
    sender.join();
    EXPECT_NE(clientState.serverSocket, -1);  // shut down, but closing is the network thread's
}

TEST_F(StateTest, CloseReleasesABlockedSendAndInvalidatesTheSocket) {
    Connect();
    // Remembered now, because closing sets serverSocket to -1 and the descriptor itself is checked
    // at the end.
    int fd = clientState.serverSocket;
    std::promise<bool> sent;
    std::thread sender;
    StartStuckSender(peer, sent, sender);
    auto closeDone = std::async(std::launch::async, CloseServerSocket);
    EXPECT_EQ(closeDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto sendDone = sent.get_future();
    ASSERT_EQ(sendDone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(sendDone.get());
    sender.join();
    EXPECT_EQ(clientState.serverSocket, -1);
    EXPECT_FALSE(clientState.connected);
    EXPECT_FALSE(SendFrame(MessageType::ShareStop));
    // Cleared so that EBADF below can come from fcntl alone.
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // descriptor closed
    EXPECT_EQ(errno, EBADF);
}

TEST_F(StateTest, DisplayFramePublishTakeAndClear) {
    ImagePixels pixels;
    int32_t w = 0, h = 0;
    EXPECT_FALSE(TakeDisplayFrame(pixels, w, h));

    auto first = std::make_shared<const std::vector<uint8_t>>(2 * 2 * 4, 0x11);
    PublishDisplayFrame(first, 2, 2);
    ASSERT_TRUE(TakeDisplayFrame(pixels, w, h));
    EXPECT_EQ(pixels, first);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);

    // Gives up the test's own reference, so that after the clear pixels is what keeps the image
    // alive.
    first.reset();
    ClearDisplayFrame();
    ImagePixels after;
    EXPECT_FALSE(TakeDisplayFrame(after, w, h));
    EXPECT_EQ(after, nullptr);
    ASSERT_NE(pixels, nullptr);  // the painter's earlier reference stays valid
    EXPECT_EQ(pixels->size(), 16u);
    EXPECT_EQ((*pixels)[15], 0x11);

    // An image with a zero size is never handed to the painter.
    PublishDisplayFrame(std::make_shared<const std::vector<uint8_t>>(), 0, 4);
    EXPECT_FALSE(TakeDisplayFrame(after, w, h));
}

// The painter must always see a size that matches the pixels it got.
TEST_F(StateTest, DisplayFrameSizeAndPixelsStayConsistentAcrossThreads) {
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        for (int i = 0; i < 2000; ++i) {
            // Sizes change from frame to frame: i = 0 gives 1 x 1 and 4 bytes, i = 1 gives 2 x 2
            // and 16. A size taken with another frame's pixels therefore shows as a wrong byte
            // count.
            int32_t w = 1 + i % 17, h = 1 + i % 5;
            PublishDisplayFrame(std::make_shared<const std::vector<uint8_t>>(
                                    static_cast<size_t>(w * h * 4), static_cast<uint8_t>(i)),
                                w, h);
            if (i % 3 == 0)
                ClearDisplayFrame();
        }
        stop = true;
    });
    while (!stop) {
        ImagePixels pixels;
        int32_t w = 0, h = 0;
        // False is a normal answer here, before the first frame and after each clear.
        if (TakeDisplayFrame(pixels, w, h)) {
            ASSERT_EQ(pixels->size(), static_cast<size_t>(w * h * 4));
        }
    }
    publisher.join();
}

TEST_F(StateTest, PostsAreDroppedWhileNoPosterIsInstalled) {
    PostToMainWindow(WM_APP_STATE_CHANGED);
    EXPECT_EQ(PostCount(WM_APP_STATE_CHANGED), 1);
    InstallPostFunction(nullptr);
    PostToMainWindow(WM_APP_STATE_CHANGED);  // must not crash
    RecordPosts();
    // The post made without a poster is not kept for one installed later.
    EXPECT_EQ(PostCount(WM_APP_STATE_CHANGED), 0);
}

TEST_F(StateTest, ServerLabelRoundTrip) {
    SetServerLabel("서버 주소: 10.0.0.5 (자동 탐색)");
    EXPECT_EQ(CopyServerLabel(), "서버 주소: 10.0.0.5 (자동 탐색)");
}

}  // namespace
