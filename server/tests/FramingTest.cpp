// The stream protocol's reader and writer over a real socket pair.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "TestSockets.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"
#include "protocol/Sockets.h"

namespace {

std::vector<uint8_t> Header(uint32_t magic, uint8_t type, uint32_t length) {
    std::vector<uint8_t> bytes(kFrameHeaderSize);
    PackFrameHeader(FrameHeader{magic, type, length}, bytes.data());
    return bytes;
}

std::vector<uint8_t> Frame(uint8_t type, const std::vector<uint8_t>& payload) {
    auto bytes = Header(kFrameMagic, type, static_cast<uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

size_t PendingBytes(int fd) {
    uint8_t buffer[256];
    long n = RecvSome(fd, buffer, sizeof(buffer), true);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

TEST(Framing, WireBytesOfHeaderAndVideoHeader) {
    auto header = Header(kFrameMagic, T(MessageType::VideoData), 0x01020304);
    EXPECT_EQ(header, (std::vector<uint8_t>{0x32, 0x52, 0x54, 0x56, 7, 4, 3, 2, 1}));
    uint8_t video[kVideoHeaderSize];
    PackVideoHeader(VideoHeader{1, 1920, 1080}, video);
    EXPECT_EQ(std::vector<uint8_t>(video, video + 5),
              (std::vector<uint8_t>{1, 0x80, 0x07, 0x38, 0x04}));
    VideoHeader back = UnpackVideoHeader(video);
    EXPECT_EQ(back.width, 1920);
    EXPECT_EQ(back.height, 1080);
}

TEST(Framing, WriteFrameThenReadFrameRoundTrip) {
    SocketPair pair;
    std::vector<uint8_t> payload(3000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(WriteFrame(pair.a, T(MessageType::VideoData), payload.data(), 3000));
    ASSERT_TRUE(WriteFrame(pair.a, T(MessageType::ShareIdle), nullptr, 0));
    auto first = ReadMessage(pair.b);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, T(MessageType::VideoData));
    EXPECT_EQ(first->payload, payload);
    auto second = ReadMessage(pair.b);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, T(MessageType::ShareIdle));
    EXPECT_TRUE(second->payload.empty());
}

TEST(Framing, HeaderAndPayloadArrivingOneByteAtATime) {
    SocketPair pair;
    std::vector<uint8_t> payload = {9, 8, 7, 6, 5, 4, 3};
    auto bytes = Frame(T(MessageType::VideoData), payload);
    std::thread writer([&] {
        for (uint8_t byte : bytes) {
            SendSome(pair.a, &byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    uint8_t type = 0;
    std::vector<uint8_t> received;
    bool ok = ReadFrame(pair.b, type, received);
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(type, T(MessageType::VideoData));
    EXPECT_EQ(received, payload);
}

TEST(Framing, TwoMessagesInOneSegment) {
    SocketPair pair;
    auto bytes = Frame(T(MessageType::ShareRequest), {});
    auto second = Frame(T(MessageType::VideoData), {1, 2, 3, 4, 5, 6});
    bytes.insert(bytes.end(), second.begin(), second.end());
    ASSERT_TRUE(SendAll(pair.a, bytes.data(), bytes.size()));
    auto m1 = ReadMessage(pair.b);
    auto m2 = ReadMessage(pair.b);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->type, T(MessageType::ShareRequest));
    EXPECT_TRUE(m1->payload.empty());
    EXPECT_EQ(m2->type, T(MessageType::VideoData));
    EXPECT_EQ(m2->payload, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Framing, LargestPayloadIsAcceptedAndReadWhole) {
    SocketPair pair;
    std::vector<uint8_t> payload(kMaxPayloadBytes, 0x5A);
    payload.front() = 1;
    payload.back() = 0xEE;
    std::thread writer([&] {
        WriteFrame(pair.a, T(MessageType::VideoData), payload.data(), kMaxPayloadBytes);
        auto next = Frame(T(MessageType::ShareStop), {});
        SendAll(pair.a, next.data(), next.size());
    });
    uint8_t type = 0;
    std::vector<uint8_t> received;
    bool ok = ReadFrame(pair.b, type, received);
    bool nextOk = false;
    uint8_t nextType = 0;
    std::vector<uint8_t> nextPayload;
    if (ok)
        nextOk = ReadFrame(pair.b, nextType, nextPayload);
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(received == payload);
    ASSERT_TRUE(nextOk);
    EXPECT_EQ(nextType, T(MessageType::ShareStop));
}

// A refused header must end the read before any payload byte is taken, so
// an oversized length never makes the reader allocate or wait for it.
TEST(Framing, RefusedHeadersEndTheConnectionWithoutReadingPayload) {
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
    };
    std::vector<uint8_t> swapped = {0x56, 0x54, 0x52, 0x32, 5, 0, 0, 0, 0};
    const Case cases[] = {
        {"length one above the limit", Header(kFrameMagic, 7, kMaxPayloadBytes + 1)},
        {"largest length", Header(kFrameMagic, 7, 0xFFFFFFFF)},
        {"magic in the other byte order", swapped},
        {"zero magic", Header(0, 5, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        std::vector<uint8_t> bytes = c.header;
        bytes.insert(bytes.end(), 40, 0xAB);
        ASSERT_TRUE(SendAll(pair.a, bytes.data(), bytes.size()));
        uint8_t type = 0;
        std::vector<uint8_t> payload;
        EXPECT_FALSE(ReadFrame(pair.b, type, payload));
        EXPECT_EQ(PendingBytes(pair.b), 40u);
    }
}

TEST(Framing, ConnectionEndingInsideHeaderOrPayloadFails) {
    const std::vector<uint8_t> full = Frame(T(MessageType::VideoData), {1, 2, 3, 4, 5, 6, 7, 8});
    for (size_t cut : {size_t{0}, size_t{4}, size_t{8}, size_t{9}, size_t{12}}) {
        SCOPED_TRACE(cut);
        SocketPair pair;
        ASSERT_TRUE(SendAll(pair.a, full.data(), cut) || cut == 0);
        ShutdownSending(pair.a);
        uint8_t type = 0;
        std::vector<uint8_t> payload;
        EXPECT_FALSE(ReadFrame(pair.b, type, payload));
    }
}

TEST(Framing, UnknownTypesAreConsumedWholeAndTheNextMessageReads) {
    SocketPair pair;
    std::vector<uint8_t> bytes = Frame(8, {});
    auto big = Frame(200, std::vector<uint8_t>(1000, 0x33));
    auto last = Frame(T(MessageType::KeyframeRequest), {});
    bytes.insert(bytes.end(), big.begin(), big.end());
    bytes.insert(bytes.end(), last.begin(), last.end());
    ASSERT_TRUE(SendAll(pair.a, bytes.data(), bytes.size()));
    auto m8 = ReadMessage(pair.b);
    auto m200 = ReadMessage(pair.b);
    auto m9 = ReadMessage(pair.b);
    ASSERT_TRUE(m8 && m200 && m9);
    EXPECT_EQ(m8->type, 8);
    EXPECT_EQ(m200->type, 200);
    EXPECT_EQ(m200->payload.size(), 1000u);
    EXPECT_EQ(m9->type, T(MessageType::KeyframeRequest));
}

TEST(Framing, WriteToClosedPeerFailsWithoutSignal) {
    SocketPair pair;
    CloseSocket(pair.b);
    pair.b = -1;
    std::vector<uint8_t> payload(100000, 1);
    // Over TCP (the Windows pair) the first write may still be taken into the
    // buffer; the closed peer's reset fails one of the next.
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !WriteFrame(pair.a, T(MessageType::VideoData), payload.data(), 100000);
    EXPECT_TRUE(failed);
}

}  // namespace
