// SPDX-License-Identifier: GPL-3.0-or-later
// The stream protocol's reader and writer over a real socket pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "TestSockets.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"
#include "net/Sockets.h"

namespace {

// Packs magic, type and length exactly as given and adds no payload, so a test can declare a
// length it does not send or use a magic the reader has to refuse.
std::vector<uint8_t> Header(uint32_t magic, uint8_t type, uint32_t length) {
    std::vector<uint8_t> bytes(kFrameHeaderSize);
    PackFrameHeader(FrameHeader{magic, type, length}, bytes.data());
    return bytes;
}

// Takes the length field from the payload itself, so the result is a well-formed message; an empty
// payload gives the nine header bytes alone. Tests join or cut these bytes to decide what reaches
// the socket.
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
    // The length goes out lowest byte first: 0x01020304 becomes 4, 3, 2, 1 behind the four magic
    // bytes and the type. Literal bytes pin the layout, which a round trip alone cannot do because
    // packing and unpacking could change together.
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
    // Reads correctly only if the first read stopped exactly behind its 3000 payload bytes; one
    // byte too many or too few would start this read at the wrong place in the stream.
    auto second = ReadMessage(pair.b);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, T(MessageType::ShareIdle));
    EXPECT_TRUE(second->payload.empty());
}

TEST(Framing, HeaderAndPayloadArrivingOneByteAtATime) {
    SocketPair pair;
    std::vector<uint8_t> payload = {9, 8, 7, 6, 5, 4, 3};
    auto bytes = Frame(T(MessageType::VideoData), payload);
    // Sends the 9 header and 7 payload bytes singly, about 2 ms apart, so the reader has to put
    // both parts together from many short receives.
    std::thread writer([&] {
        for (uint8_t byte : bytes) {
            SendSome(pair.a, &byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    uint8_t type = 0;
    std::vector<uint8_t> received;
    bool ok = ReadFrame(pair.b, type, received);
    // Joined before any ASSERT, since a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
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
    // A payload this large may not fit the socket's buffers, so the write needs its own thread; on
    // the test's thread it could block before the read has begun. The short second message checks
    // that the large one was consumed to its last byte.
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
    // The first two cases have the right magic and only the length at fault; the last two declare
    // length 0, so only the magic is. 0xFFFFFFFF also catches arithmetic that wraps: adding the 9
    // header bytes in 32 bits gives 8.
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
        // Forty bytes stand where a payload would begin. Finding exactly 40 left after the refusal
        // shows that the reader took the header and not a byte more.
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
    // The full message has 9 + 8 = 17 bytes. The cuts end it before the first byte, inside the
    // header, one byte short of the header, right behind the header, and after 3 of the 8 payload
    // bytes.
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
    // Types 8 and 200 must come back like other messages, with their payload taken in full. If the
    // 1000 bytes of type 200 stayed in the stream, the reader would take them for the next header.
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
    // Writing to a closed peer raises SIGPIPE by default on POSIX systems, and that would end the
    // test process, so reaching the last check is itself part of the result.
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

// A reader of its own on a socket pair, with a budget and a clock the test
// holds, so the waits and time-outs can be seen from outside.
struct BudgetedRead {
    // The clock and the budget belong to the test and must be declared before this object, so that
    // they outlive its thread.
    std::atomic<int64_t>& now;
    PayloadBudget& budget;
    std::string peer;
    FrameReadOptions options;
    // Set last by the reader thread, after end and payload. Those two are plain fields, so the
    // test may read them only once done is true.
    std::atomic<bool> done{false};
    FrameReadEnd end = FrameReadEnd::Closed;
    PayloadBytes payload;
    std::thread thread;
    int fd;

    BudgetedRead(int socket, std::atomic<int64_t>& clock, PayloadBudget& b, std::string who,
                 FrameReadOptions base = {})
        : now(clock), budget(b), peer(std::move(who)), options(std::move(base)), fd(socket) {
        options.budget = &budget;
        options.peer = peer;
        options.clock = [this] { return now.load(); };
        thread = std::thread([this] {
            uint8_t type = 0;
            end = ReadFrameWith(fd, options, type, payload);
            done = true;
        });
    }
    // A failed check may leave the reader waiting; shutting its socket
    // down releases it.
    ~BudgetedRead() {
        ShutdownSocket(fd);
        thread.join();
    }
    bool Ends(std::chrono::milliseconds timeout = kGenerous) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done;
    }
};

bool WaitForBudgetUsed(PayloadBudget& budget, uint64_t bytes) {
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    // Waits for the exact amount, checked every 2 ms, so it suits only a state that lasts; a value
    // passed through between two checks would be missed.
    while (BudgetUsed(budget) != bytes) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Linux lists VmRSS in kB, so a line with 10240 kB gives 10.0. Where the file or the line is
// missing, both readings are 0 and so is their difference.
double ResidentMb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// 20 MiB declared and 100 KB sent: the length is booked in the budget, but
// memory is taken only for what arrived.
TEST(Framing, DeclaredLengthTakesBudgetButOnlyTheMemoryOfBytesThatArrived) {
    SocketPair pair;
    std::atomic<int64_t> now{0};
    PayloadBudget budget;
    double before = ResidentMb();
    auto header = Header(kFrameMagic, T(MessageType::VideoData), kMaxPayloadBytes);
    ASSERT_TRUE(SendAll(pair.a, header.data(), header.size()));
    BudgetedRead read(pair.b, now, budget, "10.1.1.1");
    // No payload byte has been sent yet, so the booking can come only from the length in the
    // header.
    ASSERT_TRUE(WaitForBudgetUsed(budget, kMaxPayloadBytes));
    std::vector<uint8_t> part(100'000, 7);
    ASSERT_TRUE(SendAll(pair.a, part.data(), part.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(ResidentMb() - before, 8) << "MiB taken for 100 KB received of 20 MiB declared";
    // The test's clock stands still at 0, so it is this end of the stream that finishes the read,
    // and the result is Closed rather than Stalled.
    ShutdownSending(pair.a);
    ASSERT_TRUE(read.Ends());
    EXPECT_EQ(read.end, FrameReadEnd::Closed);
    EXPECT_EQ(BudgetUsed(budget), 0u) << "a lost message gives its budget back";
}

TEST(Framing, FinishedPayloadHoldsExactlyItsLength) {
    SocketPair pair;
    std::atomic<int64_t> now{0};
    PayloadBudget budget;
    std::vector<uint8_t> payload(300'001, 3);
    std::thread writer(
        [&] { WriteFrame(pair.a, T(MessageType::VideoData), payload.data(), 300'001); });
    {
        BudgetedRead read(pair.b, now, budget, "10.1.1.2");
        ASSERT_TRUE(read.Ends());
        EXPECT_EQ(read.end, FrameReadEnd::Message);
        EXPECT_EQ(read.payload.size(), 300'001u);
        // A buffer that grew while bytes arrived usually has room to spare; equal capacity and
        // size mean that no extra memory is kept in the finished message.
        EXPECT_EQ(read.payload.capacity(), 300'001u);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), read.payload.begin()));
    }
    writer.join();
    EXPECT_EQ(BudgetUsed(budget), 0u);
}

// A message that stops halfway ends after the stall time-out by the given
// clock; a reader between messages waits however far the clock moves.
TEST(Framing, StalledHalfMessageEndsAndAnIdleConnectionWaits) {
    std::atomic<int64_t> now{1'000'000'000};
    PayloadBudget budget;
    struct Case {
        const char* name;
        size_t bytes;  // of a frame declaring 1000 payload bytes
    };
    // Of the 1009 bytes, 4 stop inside the 9-byte header and 20 include 11 payload bytes. The
    // clock is not set back between the cases, since only the time since the last byte counts.
    for (const Case c : {Case{"inside the header", 4}, Case{"inside the payload", 20}}) {
        SCOPED_TRACE(c.name);
        SocketPair stalled, idle;
        auto frame = Frame(T(MessageType::VideoData), std::vector<uint8_t>(1000, 1));
        ASSERT_TRUE(SendAll(stalled.a, frame.data(), c.bytes));
        BudgetedRead half(stalled.b, now, budget, "10.1.1.3");
        BudgetedRead quiet(idle.b, now, budget, "10.1.1.4");
        // Lets the reader take its bytes at the old time; taken after the clock has moved, they
        // would start the minute later.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now += kStalledMessageTimeoutNs - 1'000'000'000;
        EXPECT_FALSE(half.Ends(std::chrono::milliseconds(1500))) << "59 s is not a stall";
        // Moved on until the reader sees a full minute since its last byte,
        // however late it took that byte.
        for (int i = 0; i < 5 && !half.done; ++i) {
            now += kStalledMessageTimeoutNs;
            half.Ends(std::chrono::milliseconds(3000));
        }
        ASSERT_TRUE(half.done);
        EXPECT_EQ(half.end, FrameReadEnd::Stalled);
        EXPECT_FALSE(quiet.done) << "silence between messages is no stall";
        auto whole = Frame(T(MessageType::ShareRequest), {});
        ASSERT_TRUE(SendAll(idle.a, whole.data(), whole.size()));
        ASSERT_TRUE(quiet.Ends());
        EXPECT_EQ(quiet.end, FrameReadEnd::Message);
    }
}

// Payloads being read share one budget, and one peer only a part of it: a
// reader that would exceed it waits until budget comes back, and gives up
// when nothing comes back for the stall time-out.
TEST(Framing, ReadersWaitForTheSharedBudgetAndGiveUpAfterTheTimeOut) {
    std::atomic<int64_t> now{0};
    PayloadBudget budget;
    // The limits are 524,288 bytes in all and 262,144 for one peer. With 200,000 booked, 70,000
    // more would bring the same peer to 270,000, over its share, while from another peer they only
    // bring the total to 270,000.
    budget.totalLimit = 512 * 1024;
    budget.perPeerLimit = 256 * 1024;
    SocketPair big, sameMachine, otherMachine;
    auto bigFrame = Frame(T(MessageType::VideoData), std::vector<uint8_t>(200'000, 1));
    ASSERT_TRUE(SendAll(big.a, bigFrame.data(), 150'000));
    BudgetedRead first(big.b, now, budget, "10.1.1.5");
    ASSERT_TRUE(WaitForBudgetUsed(budget, 200'000)) << "its whole length";

    auto small = Frame(T(MessageType::VideoData), std::vector<uint8_t>(70'000, 2));
    ASSERT_TRUE(SendAll(otherMachine.a, small.data(), small.size()));
    BudgetedRead other(otherMachine.b, now, budget, "10.1.1.6");
    ASSERT_TRUE(other.Ends());
    EXPECT_EQ(other.end, FrameReadEnd::Message) << "another peer's share is free";

    ASSERT_TRUE(SendAll(sameMachine.a, small.data(), small.size()));
    BudgetedRead waiting(sameMachine.b, now, budget, "10.1.1.5");
    EXPECT_FALSE(waiting.Ends(std::chrono::milliseconds(300))) << "its peer's share is taken";
    ASSERT_TRUE(SendAll(big.a, bigFrame.data() + 150'000, bigFrame.size() - 150'000));
    ASSERT_TRUE(first.Ends());
    EXPECT_EQ(first.end, FrameReadEnd::Message);
    ASSERT_TRUE(waiting.Ends());
    EXPECT_EQ(waiting.end, FrameReadEnd::Message) << "went on once the budget came back";

    SocketPair holder, starved;
    ASSERT_TRUE(SendAll(holder.a, bigFrame.data(), 150'000));
    BudgetedRead hold(holder.b, now, budget, "10.1.1.7");
    ASSERT_TRUE(WaitForBudgetUsed(budget, 200'000));
    ASSERT_TRUE(SendAll(starved.a, bigFrame.data(), 150'000));
    BudgetedRead starve(starved.b, now, budget, "10.1.1.7");
    EXPECT_FALSE(starve.Ends(std::chrono::milliseconds(300))) << "its peer's share is taken";
    EXPECT_EQ(BudgetUsed(budget), 200'000u);
    for (int i = 0; i < 5 && !starve.done; ++i) {
        now += kStalledMessageTimeoutNs;
        starve.Ends(std::chrono::milliseconds(3000));
    }
    ASSERT_TRUE(starve.done);
    // Both ends are possible because the clock steps also stall hold. If hold ends first, its
    // budget comes back, starve can book it and then stalls itself, as its frame was sent only in
    // part.
    EXPECT_TRUE(starve.end == FrameReadEnd::OverBudget || starve.end == FrameReadEnd::Stalled);
    ASSERT_TRUE(hold.Ends());
    ShutdownSocket(holder.a);
}

// More large messages at once than the budget holds: each waits its turn
// without holding any budget, so all of them finish without a time-out.
TEST(Framing, ConcurrentMessagesBeyondTheBudgetAllComplete) {
    // Not moved in this test, so no time-out can end a wait; a reader that got no turn would show
    // up as a failed Ends.
    std::atomic<int64_t> now{0};
    PayloadBudget budget;
    budget.totalLimit = 1 << 20;
    budget.perPeerLimit = 1 << 20;
    std::vector<uint8_t> payload(400'000, 9);
    std::vector<std::unique_ptr<SocketPair>> pairs;
    std::vector<std::thread> writers;
    // Declared after pairs so that the readers are destroyed first, as their destructors still use
    // the pairs' sockets. The pointers keep each reader at one address while the vector grows.
    std::vector<std::unique_ptr<BudgetedRead>> reads;
    for (int i = 0; i < 6; ++i) {
        pairs.push_back(std::make_unique<SocketPair>());
        int fd = pairs.back()->a;
        writers.emplace_back(
            [fd, &payload] { WriteFrame(fd, T(MessageType::VideoData), payload.data(), 400'000); });
        reads.push_back(std::make_unique<BudgetedRead>(pairs.back()->b, now, budget, "10.1.1.8"));
    }
    for (auto& read : reads) {
        ASSERT_TRUE(read->Ends());
        EXPECT_EQ(read->end, FrameReadEnd::Message);
    }
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(BudgetUsed(budget), 0u);
}

// A payload must come in at the least rate on average once its grace is
// over, counted by the reader's clock from the start of the payload; the
// client's reader asks for no rate and waits for the stall time-out alone.
TEST(Framing, PayloadSlowerThanTheLeastRateEndsAfterItsGrace) {
    constexpr uint64_t kRate = kSlowMessageBytesPerSecond;
    struct Case {
        const char* name;
        uint64_t minRate;  // 0: the client's reader
        size_t length;     // declared payload
        size_t perSecond;  // payload bytes sent before each second the clock moves
        int seconds;       // how often the clock moves
        FrameReadEnd end;  // ends so, or (Message) is whole at the end
    };
    const Case cases[] = {
        {"whole within its grace", kRate, 100'000, 20'000, 4, FrameReadEnd::Message},
        {"a little above the rate", kRate, 400'000, 34'000, 12, FrameReadEnd::Message},
        {"a little below the rate", kRate, 400'000, 31'000, 12, FrameReadEnd::TooSlow},
        {"a byte a second", kRate, kMaxPayloadBytes, 1, 12, FrameReadEnd::TooSlow},
        {"a byte a second, no rate asked", 0, 20'000, 1, 12, FrameReadEnd::Closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int64_t> now{1'000'000'000};
        PayloadBudget budget;
        SocketPair pair;
        auto frame = Frame(T(MessageType::VideoData), std::vector<uint8_t>(c.length, 4));
        FrameReadOptions rate;
        rate.minBytesPerSecond = c.minRate;
        ASSERT_TRUE(SendAll(pair.a, frame.data(), kFrameHeaderSize));
        BudgetedRead read(pair.b, now, budget, "10.1.2.1", rate);
        ASSERT_TRUE(WaitForBudgetUsed(budget, c.length)) << "the payload has begun";
        size_t sent = kFrameHeaderSize;
        for (int second = 0; second < c.seconds && !read.done; ++second) {
            size_t piece = std::min(c.perSecond, frame.size() - sent);
            ASSERT_TRUE(SendAll(pair.a, frame.data() + sent, piece));
            sent += piece;
            // Sent before the clock moves: the reader counts it first.
            now += 1'000'000'000;
            read.Ends(std::chrono::milliseconds(50));
        }
        if (c.end == FrameReadEnd::Message) {
            ASSERT_TRUE(SendAll(pair.a, frame.data() + sent, frame.size() - sent));
        } else if (c.end == FrameReadEnd::Closed) {
            EXPECT_FALSE(read.done) << "no rate asked: only a stall or the end ends it";
            ShutdownSending(pair.a);
        }
        ASSERT_TRUE(read.Ends());
        EXPECT_EQ(read.end, c.end);
    }
}

// A reader told to book at once reads while others hold the whole budget;
// the budget is over its limit by that one message while it is read.
TEST(Framing, ReaderThatBooksAtOnceNeverWaitsForTheBudget) {
    std::atomic<int64_t> now{0};
    PayloadBudget budget;
    budget.totalLimit = 512 * 1024;
    budget.perPeerLimit = 512 * 1024;
    SocketPair holder, presenter;
    auto big = Frame(T(MessageType::VideoData), std::vector<uint8_t>(512 * 1024, 1));
    ASSERT_TRUE(SendAll(holder.a, big.data(), 1000));
    BudgetedRead hold(holder.b, now, budget, "10.1.2.2");
    ASSERT_TRUE(WaitForBudgetUsed(budget, 512 * 1024));

    auto frame = Frame(T(MessageType::VideoData), std::vector<uint8_t>(300'000, 2));
    ASSERT_TRUE(SendAll(presenter.a, frame.data(), 1000));
    FrameReadOptions atOnce;
    atOnce.bookAtOnce = [] { return true; };
    BudgetedRead read(presenter.b, now, budget, "10.1.2.2", atOnce);
    ASSERT_TRUE(WaitForBudgetUsed(budget, 512 * 1024 + 300'000)) << "booked over the limit";
    ASSERT_TRUE(SendAll(presenter.a, frame.data() + 1000, frame.size() - 1000));
    ASSERT_TRUE(read.Ends());
    EXPECT_EQ(read.end, FrameReadEnd::Message);
    EXPECT_EQ(read.payload.size(), 300'000u);
    EXPECT_EQ(BudgetUsed(budget), 512u * 1024) << "its booking came back";
    EXPECT_FALSE(hold.done);
}

}  // namespace
