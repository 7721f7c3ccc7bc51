// SPDX-License-Identifier: GPL-3.0-or-later
// The stream protocol inside a lab channel: the same reader and writer,
// over a Link that carries the channel, on real loopback connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LabTestSupport.h"
#include "TestSockets.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

using std::chrono::milliseconds;

// Both ends of a locked connection, ready for the stream protocol.
struct LockedConnection {
    TestLab lab;
    LoopbackConnection connection;
    HandshakeResult ends;
    Link server{-1};
    Link client{-1};
    bool ok = false;
    LockedConnection() {
        if (!lab.ok)
            return;
        ends = ShakeHands(connection, *lab.identity, lab.key, lab.key);
        ok = ends.server == LabHandshakeEnd::Done && ends.client == LabHandshakeEnd::Done;
        server = Link(connection.server, ends.serverChannel.get());
        client = Link(connection.client, ends.clientChannel.get());
    }
};

std::vector<uint8_t> Bytes(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 13));
    return bytes;
}

FrameReadEnd Read(Link link, uint8_t& type, std::vector<uint8_t>& payload,
                  int64_t stallTimeoutNs = kStalledMessageTimeoutNs) {
    static PayloadBudget budget;
    FrameReadOptions options;
    options.budget = &budget;
    options.stallTimeoutNs = stallTimeoutNs;
    return ReadFrameWith(link, options, type, payload);
}

TEST(LabFraming, MessagesPassBothWays) {
    LockedConnection c;
    ASSERT_TRUE(c.ok) << c.lab.why << c.ends.serverWhy << c.ends.clientWhy;
    for (size_t length : {size_t{0}, size_t{1}, size_t{5000}, size_t{3'000'000}}) {
        SCOPED_TRACE(length);
        auto payload = Bytes(length, static_cast<uint8_t>(length));
        ASSERT_TRUE(WriteFrame(c.client, T(MessageType::VideoData), payload.data(),
                               static_cast<uint32_t>(length)));
        ASSERT_TRUE(WriteFrame(c.server, T(MessageType::ShareIdle), payload.data(),
                               static_cast<uint32_t>(length)));
        uint8_t type = 0;
        std::vector<uint8_t> got;
        ASSERT_EQ(Read(c.server, type, got), FrameReadEnd::Message);
        EXPECT_EQ(type, T(MessageType::VideoData));
        EXPECT_EQ(got, payload);
        ASSERT_EQ(Read(c.client, type, got), FrameReadEnd::Message);
        EXPECT_EQ(type, T(MessageType::ShareIdle));
        EXPECT_EQ(got, payload);
    }
}

// Many messages in a row: a reader that finds them decrypted ahead of it
// must read them all without waiting on the socket.
TEST(LabFraming, BurstOfSmallMessagesReadsWhole) {
    LockedConnection c;
    ASSERT_TRUE(c.ok) << c.lab.why << c.ends.serverWhy << c.ends.clientWhy;
    constexpr int kMessages = 2000;
    for (int i = 0; i < kMessages; ++i) {
        uint8_t body[3] = {static_cast<uint8_t>(i), 1, 2};
        ASSERT_TRUE(WriteFrame(c.client, T(MessageType::KeyframeRequest), body, sizeof(body)));
    }
    for (int i = 0; i < kMessages; ++i) {
        uint8_t type = 0;
        std::vector<uint8_t> got;
        ASSERT_EQ(Read(c.server, type, got), FrameReadEnd::Message) << i;
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], static_cast<uint8_t>(i));
    }
}

// Each end writes from one thread and reads from another, both ends at once.
TEST(LabFraming, ReaderAndWriterThreadsOnBothEnds) {
    LockedConnection c;
    ASSERT_TRUE(c.ok) << c.lab.why << c.ends.serverWhy << c.ends.clientWhy;
    constexpr int kMessages = 60;
    auto payloadOf = [](int i) { return Bytes(static_cast<size_t>(i) * 37'000 + 11, uint8_t(i)); };
    std::atomic<int> wrongs{0};
    auto writer = [&](Link link) {
        for (int i = 0; i < kMessages; ++i) {
            auto payload = payloadOf(i);
            if (!WriteFrame(link, T(MessageType::VideoData), payload.data(),
                            static_cast<uint32_t>(payload.size())))
                ++wrongs;
        }
    };
    auto reader = [&](Link link) {
        for (int i = 0; i < kMessages; ++i) {
            uint8_t type = 0;
            std::vector<uint8_t> got;
            if (Read(link, type, got) != FrameReadEnd::Message || got != payloadOf(i))
                ++wrongs;
        }
    };
    std::thread threads[] = {std::thread(writer, c.server), std::thread(writer, c.client),
                             std::thread(reader, c.server), std::thread(reader, c.client)};
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrongs.load(), 0);
}

// Half a message, then nothing: the stall rule ends it inside the channel
// as on the plain socket, though the socket woke the reader for records.
TEST(LabFraming, StalledHalfMessageEnds) {
    LockedConnection c;
    ASSERT_TRUE(c.ok) << c.lab.why << c.ends.serverWhy << c.ends.clientWhy;
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, T(MessageType::VideoData), 1000}, header);
    ASSERT_TRUE(SendAll(c.client, header, sizeof(header)));
    ASSERT_TRUE(SendAll(c.client, header, 5));
    uint8_t type = 0;
    std::vector<uint8_t> got;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(c.server, type, got, 300'000'000), FrameReadEnd::Stalled);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(290));
}

// The peer's end of the channel reads as Closed, inside a message or between.
TEST(LabFraming, ClosedChannelEndsTheReader) {
    LockedConnection c;
    ASSERT_TRUE(c.ok) << c.lab.why << c.ends.serverWhy << c.ends.clientWhy;
    c.ends.clientChannel.reset();
    ShutdownSocket(c.connection.client);
    uint8_t type = 0;
    std::vector<uint8_t> got;
    EXPECT_EQ(Read(c.server, type, got), FrameReadEnd::Closed);
}

// A client of the open lab sends the stream protocol's header first: a
// locked server's handshake tells it at once.
TEST(LabFraming, PlainHeaderIsNotTls) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    LoopbackConnection connection;
    ASSERT_TRUE(WriteFrame(connection.client, T(MessageType::ShareRequest), nullptr, 0));
    SecureChannelPtr channel;
    std::string why;
    EXPECT_EQ(
        AcceptLabChannel(connection.server, *lab.identity, lab.key, kTestHandshakeMs, channel, why),
        LabHandshakeEnd::NotTls)
        << why;
}

}  // namespace
