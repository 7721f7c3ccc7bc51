// SPDX-License-Identifier: GPL-3.0-or-later
// The lab channel over real loopback connections: how each handshake ends,
// and the channel's reads and writes from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "LabTestSupport.h"
#include "lab/Link.h"
#include "lab/SecureChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs both ends of the lab's handshake over one loopback connection, then sends and receives
// through the channels that come out of it, directly or wrapped in a Link. A test that uses a
// channel first asserts that its end finished as Done, since a refused handshake leaves a null
// pointer. The connection is declared before the handshake result, so the channels are destroyed
// before the sockets they work on. Time limits in the tests tell an answer that came from the peer
// from one that came from a time-out.
long SendBytes(SecureChannel& channel, const void* data, size_t length) {
    ByteRange range{data, length};
    return SecureSendRanges(channel, &range, 1);
}

// Exactly length bytes, waiting as a blocking reader does.
bool ReceiveBytes(SecureChannel& channel, void* data, size_t length) {
    auto* p = static_cast<uint8_t*>(data);
    // One receive may give fewer bytes than asked for, so the loop moves p on until length reaches
    // 0. Zero (the peer closed) and negative results (a failure or time-out) both end it, with the
    // buffer perhaps partly filled.
    while (length > 0) {
        long n = SecureRecv(channel, p, length, false);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

struct LabTest : ::testing::Test {
    TestLab lab;
    // A fatal failure in SetUp keeps the test body from running, so the tests may use lab.identity
    // without checking it.
    void SetUp() override { ASSERT_TRUE(lab.ok) << lab.why; }
};

TEST_F(LabTest, RightKeyOpensTheChannelBothWays) {
    LoopbackConnection connection;
    HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, lab.key);
    ASSERT_EQ(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    ASSERT_EQ(r.client, LabHandshakeEnd::Done) << r.clientWhy;
    const char hello[] = "hello through the channel";
    // The size counts the terminating zero, which EXPECT_STREQ needs at the far end.
    ASSERT_EQ(SendBytes(*r.clientChannel, hello, sizeof(hello)), static_cast<long>(sizeof(hello)));
    char got[sizeof(hello)] = {};
    ASSERT_TRUE(ReceiveBytes(*r.serverChannel, got, sizeof(got)));
    EXPECT_STREQ(got, hello);
    uint8_t header[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A TLS record carries at most 16384 bytes of data, so these 9 + 100000 bytes need at least
    // seven. The send must still report the whole sum, and the two ranges must arrive joined in
    // order.
    std::vector<uint8_t> payload(100000, 0x5a);
    ByteRange parts[2] = {{header, sizeof(header)}, {payload.data(), payload.size()}};
    ASSERT_EQ(SecureSendRanges(*r.serverChannel, parts, 2),
              static_cast<long>(sizeof(header) + payload.size()));
    std::vector<uint8_t> back(sizeof(header) + payload.size());
    ASSERT_TRUE(ReceiveBytes(*r.clientChannel, back.data(), back.size()));
    EXPECT_EQ(std::memcmp(back.data(), header, sizeof(header)), 0);
    EXPECT_EQ(std::memcmp(back.data() + sizeof(header), payload.data(), payload.size()), 0);
}

TEST_F(LabTest, WrongSecretIsRefused) {
    LabKey guess = lab.key;
    // Only the secret differs, by one bit. The guess keeps the server's fingerprint, so the
    // certificate still matches and it is the proof of the secret that fails.
    guess.secret[5] ^= 1;
    LoopbackConnection connection;
    HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, guess);
    EXPECT_EQ(r.server, LabHandshakeEnd::WrongKey) << r.serverWhy;
    EXPECT_EQ(r.client, LabHandshakeEnd::WrongKey) << r.clientWhy;
    EXPECT_EQ(r.serverChannel, nullptr);
    EXPECT_EQ(r.clientChannel, nullptr);
}

TEST_F(LabTest, AnotherLabsServerIsNotTrusted) {
    TestLab other;
    ASSERT_TRUE(other.ok) << other.why;
    LoopbackConnection connection;
    // The server is consistent with its own key, but its certificate is not the one lab.key names.
    // The client must say WrongKey; for the server the test asks only that it did not finish,
    // whichever way it failed.
    HandshakeResult r = ShakeHands(connection, *other.identity, other.key, lab.key);
    EXPECT_EQ(r.client, LabHandshakeEnd::WrongKey) << r.clientWhy;
    EXPECT_NE(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    EXPECT_EQ(r.clientChannel, nullptr);
}

// What a peer that speaks no TLS may send first.
TEST_F(LabTest, OtherProtocolsAreNotTls) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The strings with zero bytes inside are given a length, or they would end at the first zero.
    // The record cases are 5-byte TLS headers followed by filler: the first claims 0xffff = 65535
    // bytes, far over the record limit, and the second has major version 2 where TLS has 3.
    const Case cases[] = {
        {"http", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"zeros", std::string(9, '\0')},
        {"one byte", "V"},
        {"a record too long", std::string("\x16\x03\x01\xff\xff", 5) + std::string(20, 'x')},
        {"an old version", std::string("\x16\x02\x00\x00\x10", 5) + std::string(16, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackConnection connection;
        ASSERT_EQ(SendSome(connection.client, c.bytes.data(), c.bytes.size()),
                  static_cast<long>(c.bytes.size()));
        SecureChannelPtr channel;
        std::string why;
        auto start = Clock::now();
        EXPECT_EQ(AcceptLabChannel(connection.server, *lab.identity, lab.key, kTestHandshakeMs,
                                   channel, why),
                  LabHandshakeEnd::NotTls)
            << why;
        // Less than half the time allowed shows that the bytes themselves were refused. This
        // matters most for the single byte, where a server waiting for a full record header would
        // run into its time-out instead.
        EXPECT_LT(Clock::now() - start, milliseconds(kTestHandshakeMs / 2));
        EXPECT_EQ(channel, nullptr);
    }
}

TEST_F(LabTest, SilentPeerTimesOut) {
    // The other end of the connection is open but nobody works it: the server gets no hello, and
    // the client gets no answer to its own.
    for (bool serverSide : {true, false}) {
        SCOPED_TRACE(serverSide ? "server waits" : "client waits");
        LoopbackConnection connection;
        SecureChannelPtr channel;
        std::string why;
        constexpr int kShortMs = 300;
        auto start = Clock::now();
        LabHandshakeEnd end =
            serverSide ? AcceptLabChannel(connection.server, *lab.identity, lab.key, kShortMs,
                                          channel, why)
                       : ConnectLabChannel(connection.client, lab.key, kShortMs, channel, why);
        auto took = Clock::now() - start;
        EXPECT_EQ(end, LabHandshakeEnd::TimedOut) << why;
        // The end must come neither early nor much too late: between 290 and 5300 ms for a limit
        // of 300. The 10 ms below allow for coarse timers, the 5 seconds above for a busy machine.
        EXPECT_GE(took, milliseconds(kShortMs - 10));
        EXPECT_LT(took, milliseconds(kShortMs + 5000));
    }
}

// A server of the open lab reads the TLS hello as a bad header and closes;
// any other plain server answers bytes that are no TLS record.
TEST_F(LabTest, PlainServerFailsTheClientQuickly) {
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answers plain bytes" : "closes");
        LoopbackConnection connection;
        // The client's call below blocks this thread, so the plain server needs one of its own. It
        // waits for the hello before it acts, so that the client has already begun its handshake.
        // The 25 bytes leave out the string's terminating zero.
        std::thread plain([&] {
            char hello[64];
            if (WaitReadable(connection.server, kTestHandshakeMs))
                RecvSome(connection.server, hello, sizeof(hello));
            if (answers)
                SendSome(connection.server, "VTR2 nothing to see here\n", 25);
            else
                ShutdownSocket(connection.server);
        });
        SecureChannelPtr channel;
        std::string why;
        auto start = Clock::now();
        LabHandshakeEnd end =
            ConnectLabChannel(connection.client, lab.key, kTestHandshakeMs, channel, why);
        // The thread uses connection and answers by reference, so it must end before either goes
        // out of scope; a joinable std::thread destroyed without a join would also end the
        // program.
        plain.join();
        EXPECT_EQ(end, answers ? LabHandshakeEnd::NotTls : LabHandshakeEnd::Failed) << why;
        EXPECT_LT(Clock::now() - start, milliseconds(kTestHandshakeMs / 2));
    }
}

// Repeatable bytes from a linear congruential sequence modulo 2^32. The top byte is taken because
// the low bits of such a sequence repeat after short periods. With seed 0, x would go from 1 to
// 1015568748 and give the byte 60. Different seeds for the two directions let a mix-up of the
// streams show.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// Both ends write large amounts while they read: a writer waiting on a full
// socket must never keep its reader from the bytes that would drain it.
TEST_F(LabTest, BothDirectionsAtOnceFromTwoThreadsEach) {
    LoopbackConnection connection;
    HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, lab.key);
    ASSERT_EQ(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    ASSERT_EQ(r.client, LabHandshakeEnd::Done) << r.clientWhy;
    // 24 MiB each way is more than loopback socket buffers usually hold, so the writers come to a
    // stop unless the readers keep draining.
    constexpr size_t kBytes = 24 * 1024 * 1024;
    const std::vector<uint8_t> fromServer = Pattern(kBytes, 1);
    const std::vector<uint8_t> fromClient = Pattern(kBytes, 2);
    std::atomic<bool> serverWrote{false}, clientWrote{false};
    std::atomic<bool> serverRead{false}, clientRead{false};
    auto writer = [](SecureChannel& channel, const std::vector<uint8_t>& bytes,
                     std::atomic<bool>& done) {
        // Each message is 9 bytes of header and a piece of the data. The writer and the reader
        // step piece by the same formula (9, 28, 85, 256, 769 and so on), so the reader knows each
        // length without reading it from the header; a change to one must be made to the other.
        // The remainder plus 1 lies between 1 and 300007, so every round moves forward.
        size_t at = 0, piece = 9;
        uint8_t header[9] = {};
        while (at < bytes.size()) {
            size_t length = std::min(bytes.size() - at, piece);
            ByteRange parts[2] = {{header, sizeof(header)}, {bytes.data() + at, length}};
            // The range points at header, so filling it after parts is built still reaches the
            // send. With an 8-byte size_t the ninth byte stays 0.
            std::memcpy(header, &at, sizeof(at) < 9 ? sizeof(at) : 9);
            if (SecureSendRanges(channel, parts, 2) != static_cast<long>(9 + length))
                return;
            at += length;
            piece = piece * 3 % 300007 + 1;
        }
        // Set only after the last piece, so an early return on a short or failed send shows up as
        // false in the checks.
        done = true;
    };
    auto reader = [](SecureChannel& channel, const std::vector<uint8_t>& expected,
                     std::atomic<bool>& done) {
        size_t at = 0, piece = 9;
        std::vector<uint8_t> buffer;
        while (at < expected.size()) {
            size_t length = std::min(expected.size() - at, piece);
            buffer.resize(9 + length);
            // The header is received but not compared. A lost or doubled byte would shift
            // everything after it, so the comparison of the data catches that too.
            if (!ReceiveBytes(channel, buffer.data(), buffer.size()) ||
                std::memcmp(buffer.data() + 9, expected.data() + at, length) != 0)
                return;
            at += length;
            piece = piece * 3 % 300007 + 1;
        }
        done = true;
    };
    // Each channel has one writer and one reader at work at the same time. std::thread copies its
    // arguments, hence std::ref for the channels and flags and std::cref for the large buffers.
    std::thread threads[] = {
        std::thread(writer, std::ref(*r.serverChannel), std::cref(fromServer),
                    std::ref(serverWrote)),
        std::thread(writer, std::ref(*r.clientChannel), std::cref(fromClient),
                    std::ref(clientWrote)),
        std::thread(reader, std::ref(*r.serverChannel), std::cref(fromClient),
                    std::ref(serverRead)),
        std::thread(reader, std::ref(*r.clientChannel), std::cref(fromServer),
                    std::ref(clientRead)),
    };
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(serverWrote && clientWrote);
    EXPECT_TRUE(serverRead) << "the server read what the client wrote";
    EXPECT_TRUE(clientRead) << "the client read what the server wrote";
}

TEST_F(LabTest, ReceiveAsTheSocketWould) {
    LoopbackConnection connection;
    HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, lab.key);
    ASSERT_EQ(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    ASSERT_EQ(r.client, LabHandshakeEnd::Done) << r.clientWhy;
    uint8_t byte = 0;
    // With the last argument true an idle channel answers at once; with false the same call would
    // wait for the peer.
    EXPECT_EQ(SecureRecv(*r.serverChannel, &byte, 1, true), kRecvWouldBlock);
    EXPECT_FALSE(LinkWaitReadable(Link(connection.server, r.serverChannel.get()), 50));

    // Bytes decrypted but not yet taken: a reader must not wait on the socket.
    ASSERT_EQ(SendBytes(*r.clientChannel, "abc", 3), 3);
    Link server(connection.server, r.serverChannel.get());
    ASSERT_TRUE(LinkWaitReadable(server, kTestHandshakeMs));
    // Takes "a" and leaves "bc" decrypted inside the channel. The socket may have nothing more to
    // read, so the wait of 0 ms below can succeed only if it looks at the channel's pending bytes
    // too.
    ASSERT_EQ(LinkRecvSome(server, &byte, 1), 1);
    EXPECT_TRUE(SecureHasPending(*r.serverChannel));
    EXPECT_TRUE(LinkWaitReadable(server, 0));
    char rest[2];
    ASSERT_EQ(LinkRecvQueued(server, rest, 2), 2);
    EXPECT_FALSE(SecureHasPending(*r.serverChannel));

    // A receive with a time-out on the socket gives up as the socket would.
    SetReceiveTimeoutMs(connection.server, 200);
    auto start = Clock::now();
    EXPECT_EQ(SecureRecv(*r.serverChannel, &byte, 1, false), -1);
    EXPECT_GE(Clock::now() - start, milliseconds(190));

    // The peer's orderly end reads as 0.
    r.clientChannel.reset();
    ShutdownSending(connection.client);
    // A time-out of 0 on a socket means none, so the last receive ends because of the peer's close
    // and not the 200 ms set above. The client's channel was destroyed first, while its socket
    // could still send.
    SetReceiveTimeoutMs(connection.server, 0);
    EXPECT_EQ(SecureRecv(*r.serverChannel, &byte, 1, false), 0);
}

// A peer that goes without TLS's close_notify (a killed process) reads as
// closed too, not as a failure: the stream protocol's own framing tells a
// message cut short.
TEST_F(LabTest, PeerGoneWithoutCloseNotifyReadsAsClosed) {
    LoopbackConnection connection;
    HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, lab.key);
    ASSERT_EQ(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    uint8_t byte = 0;
    // Nothing is queued at this point, so the 0 below can come only from the closed connection.
    EXPECT_EQ(SecureRecv(*r.serverChannel, &byte, 1, true), kRecvWouldBlock);
    ShutdownSocket(connection.client);  // the channel itself never says goodbye
    EXPECT_EQ(SecureRecv(*r.serverChannel, &byte, 1, false), 0);
}

// The server ends a session by shutting its socket down, which must release
// a reader blocked in the channel.
TEST_F(LabTest, ShutdownReleasesABlockedReader) {
    LoopbackConnection connection;
    HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, lab.key);
    ASSERT_EQ(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    // Starts at 1, which the final check refuses, so the reader must have stored a result of its
    // own.
    std::atomic<long> result{1};
    std::thread reader([&] {
        uint8_t byte;
        result = SecureRecv(*r.serverChannel, &byte, 1, false);
    });
    // This gives the reader a chance to block but does not promise it. Whether the shutdown comes
    // before or during the receive, the receive has to return, or the join would hang.
    std::this_thread::yield();
    ShutdownSocket(connection.server);
    reader.join();
    EXPECT_LE(result.load(), 0);
}

// A peer that stops reading: a send gives up after the socket's SO_SNDTIMEO,
// as the blocking socket's did.
TEST_F(LabTest, SendToAPeerThatDoesNotReadTimesOut) {
    LoopbackConnection connection;
    HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, lab.key);
    ASSERT_EQ(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    SetSendTimeoutMs(connection.server, 300);
    // 1 MiB a send, up to 1000 times: the buffers on both sides take the first ones, and the loop
    // ends at the first send that fails once they are full.
    std::vector<uint8_t> chunk(1 << 20, 7);
    auto start = Clock::now();
    long n = 0;
    for (int i = 0; i < 1000 && n >= 0; ++i)
        n = SendBytes(*r.serverChannel, chunk.data(), chunk.size());
    EXPECT_EQ(n, -1);
    EXPECT_LT(Clock::now() - start, milliseconds(20000));
}

// As with the plain socket, a write to a peer that has gone never raises
// SIGPIPE (the test does not ignore the signal, so one would end it).
TEST_F(LabTest, SendToAClosedPeerFailsWithoutSignal) {
    LoopbackConnection connection;
    HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, lab.key);
    ASSERT_EQ(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    r.clientChannel.reset();
    CloseSocket(connection.client);
    // The number of a closed socket may be given out again by the system, so connection must not
    // keep it.
    connection.client = -1;
    std::vector<uint8_t> chunk(64 * 1024, 1);
    long n = 0;
    // The first sends after the close may still succeed, since the system only queues the bytes;
    // the failure shows once the peer's reset has come back. Hence up to 100 tries.
    for (int i = 0; i < 100 && n >= 0; ++i)
        n = SendBytes(*r.serverChannel, chunk.data(), chunk.size());
    EXPECT_EQ(n, -1);
}

// One identity serves many handshakes at once, as the server's accept
// threads share it.
TEST_F(LabTest, ManyHandshakesAtOnceOnOneIdentity) {
    constexpr int kAtOnce = 12;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
        // Each thread has its own connection and channels and shares only the identity, the key
        // and the atomic counter. The lambda captures by reference but never reads i, which
        // changes while the threads run.
        threads.emplace_back([&] {
            LoopbackConnection connection;
            HandshakeResult r = ShakeHands(connection, *lab.identity, lab.key, lab.key);
            if (r.server == LabHandshakeEnd::Done && r.client == LabHandshakeEnd::Done)
                ++done;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(done.load(), kAtOnce);
}

}  // namespace
