// SPDX-License-Identifier: GPL-3.0-or-later
// The per-connection queues, their limits and the sender thread.
#include <gtest/gtest.h>

#include <thread>

#include "TestSockets.h"
#include "net/Sockets.h"
#include "relay/ClientSession.h"

namespace {

// size is the whole payload, header included, so it must be at least kVideoHeaderSize: the
// subtraction is unsigned and would wrap round for less.
SharedPayload Payload(size_t size, bool keyframe = false, uint32_t sequence = 0) {
    auto bytes = VideoPayload(keyframe, sequence, size - kVideoHeaderSize);
    return std::make_shared<const PayloadBytes>(bytes.begin(), bytes.end());
}

// The sender thread takes from this queue while a test looks at it, so the size is read under the
// session's mutex. Don't call this with that mutex held: a std::mutex can't be locked twice by one
// thread.
size_t QueuedPackets(ClientSession& session) {
    std::lock_guard<std::mutex> lock(session.mutex);
    return session.videoQueue.size();
}

size_t QueuedControls(ClientSession& session) {
    std::lock_guard<std::mutex> lock(session.mutex);
    return session.controlQueue.size();
}

bool Awaiting(ClientSession& session) {
    std::lock_guard<std::mutex> lock(session.mutex);
    return session.awaitingKeyframe;
}

// No sender runs here, so what is queued stays to be counted. The first packet is dropped at the
// gate, the keyframe opens it and the next packet follows: 2 packets, 100 + 100 = 200 bytes.
// EnqueueVideo returns false for the drop as well, so its result does not tell whether a packet
// was queued.
TEST(SessionQueue, FreshSessionDropsVideoUntilAKeyframe) {
    auto session = CreateSession(-1, "10.0.0.1");
    EXPECT_FALSE(EnqueueVideo(*session, Payload(100), false));
    EXPECT_EQ(QueuedPackets(*session), 0u);
    EXPECT_FALSE(EnqueueVideo(*session, Payload(100, true), true));
    EXPECT_FALSE(EnqueueVideo(*session, Payload(100), false));
    EXPECT_EQ(QueuedPackets(*session), 2u);
    EXPECT_EQ(session->queuedVideoBytes, 200u);
}

// ShareIdle lets video through without a keyframe. ShareActive empties the video queue and makes
// the session wait for a keyframe again, but leaves the control queue alone, so both messages are
// still there in order.
TEST(SessionQueue, ShareIdleOpensTheGateAndShareActiveClosesIt) {
    auto session = CreateSession(-1, "10.0.0.1");
    EnqueueControl(*session, T(MessageType::ShareIdle));
    EXPECT_FALSE(EnqueueVideo(*session, Payload(100), false));
    EXPECT_EQ(QueuedPackets(*session), 1u);

    EnqueueControl(*session, T(MessageType::ShareActive));
    EXPECT_EQ(QueuedPackets(*session), 0u) << "ShareActive throws queued video away";
    EXPECT_EQ(session->queuedVideoBytes, 0u);
    EXPECT_FALSE(EnqueueVideo(*session, Payload(100), false));
    EXPECT_EQ(QueuedPackets(*session), 0u);
    std::lock_guard<std::mutex> lock(session->mutex);
    EXPECT_EQ(session->controlQueue,
              (std::deque<uint8_t>{T(MessageType::ShareIdle), T(MessageType::ShareActive)}));
}

TEST(SessionQueue, KeyframeWhileWaitingDiscardsEarlierBacklog) {
    auto session = CreateSession(-1, "10.0.0.1");
    EnqueueVideo(*session, Payload(100, true, 1), true);
    EnqueueVideo(*session, Payload(100, false, 2), false);
    EnqueueControl(*session, T(MessageType::KeyframeRequest));  // leaves video alone
    EXPECT_EQ(QueuedPackets(*session), 2u);
    {
        // The flag is set by hand to get a waiting session that still has a backlog; an overflow
        // would have emptied the queue. The block gives the mutex back before the next packet is
        // queued.
        std::lock_guard<std::mutex> lock(session->mutex);
        session->awaitingKeyframe = true;
    }
    EnqueueVideo(*session, Payload(100, true, 3), true);
    std::lock_guard<std::mutex> lock(session->mutex);
    // Packets 1 and 2 are gone and only keyframe 3 is left, so the byte count falls from 200 to
    // 100 with them.
    ASSERT_EQ(session->videoQueue.size(), 1u);
    EXPECT_EQ(VideoSequence(*session->videoQueue.front()), 3u);
    EXPECT_EQ(session->queuedVideoBytes, 100u);
}

TEST(SessionQueue, PacketLimitEdge) {
    auto session = CreateSession(-1, "10.0.0.1");
    EXPECT_FALSE(EnqueueVideo(*session, Payload(10, true), true));
    // Counting starts at 1 because the keyframe already holds one place: 1 + 149 packets fill the
    // limit of 150 exactly.
    for (size_t i = 1; i < kVideoQueuePacketLimit; ++i) {
        ASSERT_FALSE(EnqueueVideo(*session, Payload(10), false)) << i;
    }
    EXPECT_EQ(QueuedPackets(*session), 150u);
    // An overflow drops the whole queue along with the new packet and closes the gate. True is
    // returned only for the packet that caused it; the next one is a plain gate drop and gives
    // false.
    EXPECT_TRUE(EnqueueVideo(*session, Payload(10), false)) << "the 151st overflows";
    EXPECT_EQ(QueuedPackets(*session), 0u);
    EXPECT_EQ(session->queuedVideoBytes, 0u);
    EXPECT_TRUE(Awaiting(*session));
    EXPECT_FALSE(EnqueueVideo(*session, Payload(10), false)) << "gate drop is no overflow";
    EXPECT_EQ(QueuedPackets(*session), 0u);
}

TEST(SessionQueue, ByteLimitEdge) {
    struct Case {
        uint64_t total;
        bool overflow;
    };
    // Both totals are reached with three packets, far below the packet limit, so only the byte
    // limit can decide. A total equal to the limit still fits; one byte more empties the queue.
    for (Case c : {Case{kVideoQueueByteLimit, false}, Case{kVideoQueueByteLimit + 1, true}}) {
        SCOPED_TRACE(c.total);
        auto session = CreateSession(-1, "10.0.0.1");
        const size_t first = 4 * 1024 * 1024;
        EXPECT_FALSE(EnqueueVideo(*session, Payload(first, true), true));
        EXPECT_FALSE(EnqueueVideo(*session, Payload(first), false));
        // The last packet makes up the rest of the total after two of 4 MiB, so the byte limit has
        // to be more than 8 MiB for this size to be valid.
        EXPECT_EQ(EnqueueVideo(*session, Payload(c.total - 2 * first), false), c.overflow);
        EXPECT_EQ(session->queuedVideoBytes, c.overflow ? 0 : kVideoQueueByteLimit);
        EXPECT_EQ(QueuedPackets(*session), c.overflow ? 0u : 3u);
        EXPECT_EQ(Awaiting(*session), c.overflow);
    }
}

TEST(SessionQueue, NothingIsQueuedAfterClose) {
    SocketPair pair;
    auto session = CreateSession(pair.a, "10.0.0.1");
    EnqueueVideo(*session, Payload(100, true), true);
    CloseSession(*session);
    CloseSession(*session);  // a second close is harmless
    EXPECT_FALSE(session->alive);
    EnqueueControl(*session, T(MessageType::ShareIdle));
    // Even a keyframe, which would otherwise open the gate and replace a backlog, is ignored after
    // the close, and false is returned because this is no overflow.
    EXPECT_FALSE(EnqueueVideo(*session, Payload(100, true), true));
    std::lock_guard<std::mutex> lock(session->mutex);
    EXPECT_TRUE(session->controlQueue.empty());
    EXPECT_EQ(session->videoQueue.size(), 1u) << "the earlier item stays until the record goes";
}

TEST(SessionSender, ControlGoesOutBeforeQueuedVideo) {
    SocketPair pair;
    auto session = CreateSession(pair.a, "10.0.0.1");
    EnqueueVideo(*session, Payload(200, true, 0), true);
    for (uint32_t i = 1; i < 100; ++i)
        EnqueueVideo(*session, Payload(200, false, i), false);
    EnqueueControl(*session, T(MessageType::KeyframeRequest));
    // The sender starts only when everything is queued, so the order on the wire comes from its
    // choice and not from timing. The 100 packets stay below the limit of 150, so none is lost
    // before it runs.
    std::thread sender(SenderThread, session);

    auto first = ReadMessage(pair.b);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, T(MessageType::KeyframeRequest));
    EXPECT_TRUE(first->payload.empty());
    for (uint32_t i = 0; i < 100; ++i) {
        auto video = ReadMessage(pair.b);
        ASSERT_TRUE(video) << i;
        ASSERT_EQ(video->type, T(MessageType::VideoData));
        ASSERT_EQ(VideoSequence(video->payload), i);
        ASSERT_EQ(video->payload.size(), 200u);
    }
    CloseSession(*session);
    sender.join();
}

TEST(SessionSender, ShareActiveDiscardsQueuedVideoButIsItselfSent) {
    SocketPair pair;
    auto session = CreateSession(pair.a, "10.0.0.1");
    EnqueueVideo(*session, Payload(200, true, 1), true);
    EnqueueVideo(*session, Payload(200, false, 2), false);
    EnqueueControl(*session, T(MessageType::ShareActive));
    // ShareActive has closed the gate, so this packet must be a keyframe to get in. It was queued
    // after the message, so it is not thrown away with packets 1 and 2.
    EnqueueVideo(*session, Payload(200, true, 3), true);
    std::thread sender(SenderThread, session);
    auto active = ReadMessage(pair.b);
    auto video = ReadMessage(pair.b);
    ASSERT_TRUE(active && video);
    EXPECT_EQ(active->type, T(MessageType::ShareActive));
    EXPECT_EQ(VideoSequence(video->payload), 3u);
    EXPECT_TRUE(NothingArrives(pair.b, std::chrono::milliseconds(50)));
    CloseSession(*session);
    sender.join();
}

TEST(SessionSender, WakesForWorkQueuedLaterAndEndsOnClose) {
    SocketPair pair;
    auto session = CreateSession(pair.a, "10.0.0.1");
    std::thread sender(SenderThread, session);
    EnqueueControl(*session, T(MessageType::ShareIdle));
    auto idle = ReadMessage(pair.b);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->type, T(MessageType::ShareIdle));
    // This packet is no keyframe; it passes only because ShareIdle opened the gate before.
    EnqueueVideo(*session, Payload(64, false, 7), false);
    auto video = ReadMessage(pair.b);
    ASSERT_TRUE(video);
    EXPECT_EQ(VideoSequence(video->payload), 7u);
    CloseSession(*session);
    sender.join();  // would hang if the close did not wake the waiting sender
}

// The sender is blocked in a write to a peer that stopped reading; closing
// the session must release it and leave the rest of the queue unsent.
TEST(SessionSender, CloseReleasesASenderBlockedOnAFullSocket) {
    SocketPair pair;
    SetIntOption(pair.a, SOL_SOCKET, SO_SNDBUF, 4096);
    auto session = CreateSession(pair.a, "10.0.0.1");
    // The payload is far larger than the small send buffer and nobody reads pair.b, so the write
    // can't finish and the sender stays inside it.
    EnqueueVideo(*session, Payload(4 * 1024 * 1024, true), true);
    EnqueueVideo(*session, Payload(64), false);
    std::thread sender(SenderThread, session);
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    // The count goes from 2 to 1 when the sender takes the large payload. Closing before that
    // would not test a sender that is already busy with a write.
    while (QueuedPackets(*session) != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(QueuedPackets(*session), 1u) << "sender has taken the first payload";
    CloseSession(*session);
    sender.join();
    // The small packet is still queued: the sender ended after the broken write without taking the
    // next item.
    EXPECT_EQ(QueuedPackets(*session), 1u);
}

// The server's sockets carry a 10 s send time-out; here a short one stands
// in for it. A peer that stops reading must make the write fail and close
// the session, not leave the sender retrying for ever.
TEST(SessionSender, SendTimeoutToAPeerThatStoppedReadingClosesTheSession) {
    SocketPair pair;
    SetSendTimeoutMs(pair.a, 200);
    auto session = CreateSession(pair.a, "10.0.0.1");
    EnqueueVideo(*session, Payload(8 * 1024 * 1024, true), true);
    std::thread sender(SenderThread, session);
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    // Nothing in the test closes the session during this wait, so alive can turn false only
    // through the sender's timed-out write.
    while (session->alive && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(session->alive);
    // If the time-out did not close the session, this lets the sender end so that join returns;
    // otherwise it is a harmless second close.
    CloseSession(*session);
    sender.join();
}

TEST(SessionSender, FailedWriteClosesTheSession) {
    SocketPair pair;
    auto session = CreateSession(pair.a, "10.0.0.1");
    CloseSocket(pair.b);
    pair.b = -1;
    std::thread sender(SenderThread, session);
    // Over TCP (the Windows pair) a write may still be taken after the close;
    // the peer's reset fails one of the next.
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (session->alive && std::chrono::steady_clock::now() < deadline) {
        // Each round gives the sender another write to try, since the first may succeed although
        // the peer is closed.
        EnqueueControl(*session, T(MessageType::ShareIdle));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // There is no CloseSession before this join: the failed write alone must end the thread.
    sender.join();
    EXPECT_FALSE(session->alive);
    // Messages queued after the last write may remain, so the count is compared with itself before
    // and after and not with zero.
    size_t left = QueuedControls(*session);
    EnqueueControl(*session, T(MessageType::ShareIdle));
    EXPECT_EQ(QueuedControls(*session), left) << "a closed session takes no more messages";
}

}  // namespace
