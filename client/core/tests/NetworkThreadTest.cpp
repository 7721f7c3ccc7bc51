// SPDX-License-Identifier: GPL-3.0-or-later
// The network thread against a scripted server on 127.0.0.1:9520, so the test
// controls every byte (wrong magic, over-long lengths, closing). Runs in a
// private network namespace because the port is fixed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "core/ClientState.h"
#include "core/KernelServices.h"
#include "core/PresenterState.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ScriptedServerTest : NetworkThreadFixture {
    int listener = -1;
    int conn = -1;

    void SetUp() override {
        NetworkThreadFixture::SetUp();
        listener = ListenOn(kTcpPort);
        ASSERT_GE(listener, 0) << "port 9520 is taken; this test needs its own namespace";
    }
    void TearDown() override {
        NetworkThreadFixture::TearDown();
        if (conn >= 0)
            ::close(conn);
        if (listener >= 0)
            ::close(listener);
    }
    // Accepts the client's next connection and waits until it is published.
    void AcceptClient() {
        if (conn >= 0)
            ::close(conn);
        conn = AcceptWithin(listener);
        ASSERT_GE(conn, 0) << "the client never connected";
        ASSERT_TRUE(WaitUntil([] { return clientState.connected.load(); }));
    }
    void Send(MessageType type, const std::vector<uint8_t>& payload = {}) {
        ASSERT_TRUE(
            WriteFrame(conn, Type(type), payload.data(), static_cast<uint32_t>(payload.size())));
    }
    // A ShareDenied after a message: once its post shows, the thread has
    // handled everything sent before it.
    void Sync() {
        int before = PostCount(WM_APP_SHARE_DENIED);
        Send(MessageType::ShareDenied);
        ASSERT_TRUE(WaitUntil([&] { return PostCount(WM_APP_SHARE_DENIED) > before; }));
    }
};

TEST_F(ScriptedServerTest, ConnectsAndFollowsTheServersMessages) {
    StartClient();
    AcceptClient();
    EXPECT_EQ(CopyServerLabel(), "서버 주소: 127.0.0.1 (기본값)");
    EXPECT_EQ(clientState.role, ShareRole::Idle);
    EXPECT_TRUE(WaitUntil([] { return PostCount(WM_APP_STATE_CHANGED) >= 1; }));
    EXPECT_TRUE(WaitUntil([&] { return CountLog("Network: connected to 127.0.0.1") == 1; }));
    int nodelay = 0;
    socklen_t length = sizeof(nodelay);
    ASSERT_EQ(::getsockopt(clientState.serverSocket, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length),
              0);
    EXPECT_NE(nodelay, 0);
    // A silently lost connection ends after about 40 s, as on the server.
    const struct {
        int level, name, value;
    } options[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                   {IPPROTO_TCP, TCP_KEEPIDLE, 10},
                   {IPPROTO_TCP, TCP_KEEPINTVL, 3},
                   {IPPROTO_TCP, TCP_KEEPCNT, 10},
                   {IPPROTO_TCP, TCP_USER_TIMEOUT, 40000}};
    for (const auto& o : options) {
        int value = 0;
        length = sizeof(value);
        ASSERT_EQ(::getsockopt(clientState.serverSocket, o.level, o.name, &value, &length), 0);
        EXPECT_EQ(value, o.value) << "option " << o.name;
    }

    // The greeting, one byte per segment.
    int on = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, Type(MessageType::ShareActive), 0}, header);
    for (uint8_t byte : header) {
        ASSERT_EQ(::send(conn, &byte, 1, MSG_NOSIGNAL), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Viewing; }));

    Send(MessageType::VideoData, {1, 0x40, 0x01, 0xF0, 0x00});        // 5 bytes: no picture
    Send(MessageType::VideoData, {1, 0x40, 0x01, 0xF0, 0x00, 0x65});  // one data byte
    Send(MessageType::KeyframeRequest);                               // not presenting
    Send(static_cast<MessageType>(200), std::vector<uint8_t>(1000, 7));
    Sync();
    {
        std::lock_guard<std::mutex> lock(clientState.decodeQueue.mutex);
        ASSERT_EQ(clientState.decodeQueue.packets.size(), 1u);
        const VideoPacket& p = *clientState.decodeQueue.packets.front();
        EXPECT_TRUE(p.keyframe);
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(p.height, 240);
        EXPECT_EQ(p.data, std::vector<uint8_t>{0x65});
    }
    EXPECT_FALSE(clientState.keyframeRequested);

    // A grant nobody asked for changes nothing.
    clientState.keyframeRequested = true;
    Send(MessageType::ShareGranted);
    Sync();
    EXPECT_EQ(clientState.role, ShareRole::Viewing);
    EXPECT_EQ(clientState.shareGeneration, 0u);
    EXPECT_EQ(CountLog("Network: ShareGranted without a request of ours, ignored"), 1);

    // The answer to the user's own request does.
    ASSERT_TRUE(RequestShare());
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(ReadFrameWithin(conn, type, payload));
    EXPECT_EQ(type, Type(MessageType::ShareRequest));
    Send(MessageType::ShareGranted);
    ASSERT_TRUE(WaitUntil([] { return clientState.shareGeneration == 1; }));  // set after role
    EXPECT_EQ(clientState.role, ShareRole::Sharing);
    EXPECT_FALSE(clientState.keyframeRequested);
    Send(MessageType::VideoData, {1, 0x40, 0x01, 0xF0, 0x00, 0x65});  // presenting: dropped
    Send(MessageType::KeyframeRequest);
    ASSERT_TRUE(WaitUntil([] { return clientState.keyframeRequested.load(); }));
    EXPECT_EQ(QueuedPackets(), 1u);  // still the one from before; only the decoder drains it

    Send(MessageType::ShareIdle);
    Sync();
    EXPECT_EQ(clientState.role, ShareRole::Idle);
    EXPECT_EQ(QueuedPackets(), 0u);

    // What the client writes reaches the server as one whole message.
    ASSERT_TRUE(SendFrame(MessageType::ShareRequest));
    ASSERT_TRUE(ReadFrameWithin(conn, type, payload));
    EXPECT_EQ(type, Type(MessageType::ShareRequest));
    EXPECT_TRUE(payload.empty());
    EXPECT_TRUE(clientState.connected);
    EXPECT_EQ(PostCount(WM_APP_FRAME_READY), 0);
}

TEST_F(ScriptedServerTest, ServerClosingGivesOneDisconnectAndARetryAfterASecond) {
    StartClient();
    AcceptClient();
    Send(MessageType::ShareActive);
    Send(MessageType::VideoData, {1, 2, 0, 2, 0, 0x65});
    ASSERT_TRUE(WaitUntil([] { return QueuedPackets() == 1; }));
    PublishDisplayFrame(std::make_shared<const std::vector<uint8_t>>(16, 0), 2, 2);

    int posts = PostCount(WM_APP_STATE_CHANGED);
    ::close(conn);
    conn = -1;
    auto closedAt = Clock::now();
    // The post is the last step of the disconnect.
    ASSERT_TRUE(WaitUntil([&] { return PostCount(WM_APP_STATE_CHANGED) > posts; }));
    EXPECT_FALSE(clientState.connected);
    ASSERT_TRUE(WaitUntil([this] { return CountLog("Network: disconnected") == 1; }));
    EXPECT_EQ(clientState.serverSocket, -1);
    EXPECT_EQ(clientState.role, ShareRole::Idle);
    EXPECT_EQ(QueuedPackets(), 0u);
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);
    ImagePixels pixels;
    int32_t w = 0, h = 0;
    EXPECT_FALSE(TakeDisplayFrame(pixels, w, h));
    EXPECT_FALSE(SendFrame(MessageType::ShareRequest));

    AcceptClient();
    EXPECT_GE(Clock::now() - closedAt, std::chrono::milliseconds(950));
    EXPECT_EQ(CountLog("Network: disconnected"), 1);
    EXPECT_TRUE(WaitUntil([&] { return CountLog("Network: connected to 127.0.0.1") == 2; }));
}

// The presenter's window is told when its share ended with the connection;
// a viewer's loss is no share of its own.
TEST_F(ScriptedServerTest, LosingTheConnectionWhileSharingLeavesTheNotice) {
    StartClient();
    AcceptClient();
    ASSERT_TRUE(RequestShare());
    Send(MessageType::ShareGranted);
    ASSERT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Sharing; }));
    ::close(conn);
    conn = -1;
    ASSERT_TRUE(WaitUntil([] { return !clientState.connected; }));
    EXPECT_TRUE(clientState.shareLostWithConnection);
    EXPECT_EQ(clientState.role, ShareRole::Idle);

    // Back again: the notice stays, and a request from before is forgotten.
    clientState.shareRequestPending = true;
    AcceptClient();
    EXPECT_TRUE(clientState.shareLostWithConnection);
    EXPECT_FALSE(clientState.shareRequestPending);
    Send(MessageType::ShareActive);
    ASSERT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Viewing; }));
    EXPECT_FALSE(clientState.shareLostWithConnection);
    ::close(conn);
    conn = -1;
    ASSERT_TRUE(WaitUntil([] { return !clientState.connected; }));
    EXPECT_FALSE(clientState.shareLostWithConnection);
}

// A broken stream is never resynchronised: the client drops the connection at
// once and comes back with a new one.
TEST_F(ScriptedServerTest, CorruptHeaderDropsTheConnectionAndReconnects) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"magic in the other byte order", {0x56, 0x54, 0x52, 0x32, 5, 0, 0, 0, 0}},
        {"length above the limit", {0x32, 0x52, 0x54, 0x56, 7, 0x01, 0x00, 0x40, 0x01}},
    };
    StartClient();
    AcceptClient();
    int connects = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(MessageType::ShareActive);
        ASSERT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Viewing; }));
        ASSERT_EQ(::send(conn, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(PeerClosesWithin(conn));
        EXPECT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Idle; }));
        AcceptClient();
        ++connects;
        EXPECT_TRUE(
            WaitUntil([&] { return CountLog("Network: connected to 127.0.0.1") == connects; }));
        EXPECT_EQ(CountLog("Network: disconnected"), connects - 1);
    }
}

std::atomic<int64_t> fakeNowNs{1'000'000'000};
int64_t FakeNow() {
    return fakeNowNs.load();
}

// A server that stops halfway through a message loses the connection once
// a minute has passed without a byte; a server silent between messages
// keeps it. The clock of the reader is the test's.
TEST_F(ScriptedServerTest, MessageStalledHalfwayEndsTheConnectionAfterAMinute) {
    StartClient();
    AcceptClient();
    SetReadFrameClockForTesting(&FakeNow);
    Sync();  // the thread's next read runs on the test's clock
    fakeNowNs += 120'000'000'000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(clientState.connected) << "silence between messages is no stall";

    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, Type(MessageType::VideoData), 1000}, header);
    ASSERT_EQ(::send(conn, header, sizeof(header), MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof(header)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fakeNowNs += 59'000'000'000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(clientState.connected) << "59 s is not yet a stall";
    // Moved on until the reader sees a minute since its last byte, however
    // late it took that byte.
    for (int i = 0; i < 5 && clientState.connected; ++i) {
        fakeNowNs += 60'000'000'000;
        WaitUntil([] { return !clientState.connected.load(); }, std::chrono::milliseconds(3000));
    }
    SetReadFrameClockForTesting(nullptr);
    EXPECT_FALSE(clientState.connected);
    AcceptClient();  // and it connects again
}

TEST_F(ScriptedServerTest, LengthAtTheLimitIsStillAccepted) {
    StartClient();
    AcceptClient();
    std::vector<uint8_t> payload(kMaxPayloadBytes, 0);
    Send(static_cast<MessageType>(200), payload);
    Sync();
    EXPECT_TRUE(clientState.connected);
    EXPECT_EQ(CountLog("Network: disconnected"), 0);
}

TEST_F(ScriptedServerTest, ClosingTheWindowWhileConnectedEndsTheThreadPromptly) {
    StartClient();
    AcceptClient();
    ExpectPromptStop();
    EXPECT_FALSE(clientState.connected);
    EXPECT_EQ(clientState.serverSocket, -1);
    EXPECT_TRUE(PeerClosesWithin(conn));
}

TEST_F(ScriptedServerTest, NoServerKeepsSearchingWithTheDefaultLabel) {
    ::close(listener);  // nothing listens: every connect is refused
    listener = -1;
    StartClient();
    ASSERT_TRUE(WaitUntil([] { return PostCount(WM_APP_STATE_CHANGED) >= 2; }));
    EXPECT_FALSE(clientState.connected);
    EXPECT_EQ(CopyServerLabel(), "서버 주소: 127.0.0.1 (기본값)");
    EXPECT_EQ(CountLog("Network: disconnected"), 0);
    ASSERT_TRUE(StopClient());
}

// A server whose accept queue is full never completes the handshake; each
// attempt gives up after its 3 seconds and the client tries again.
TEST_F(ScriptedServerTest, UnansweredHandshakeIsAbandonedAfterThreeSeconds) {
    ::close(listener);
    listener = ListenOn(kTcpPort, 0);
    ASSERT_GE(listener, 0);
    int filler[2] = {ConnectTo(kTcpPort), -1};  // takes the only place in the queue
    ASSERT_GE(filler[0], 0);
    StartClient();
    ASSERT_TRUE(
        WaitUntil([] { return PostCount(WM_APP_STATE_CHANGED) >= 1; }, std::chrono::seconds(30)));
    auto firstFailure = Clock::now();
    EXPECT_FALSE(clientState.connected);
    ASSERT_TRUE(
        WaitUntil([] { return PostCount(WM_APP_STATE_CHANGED) >= 2; }, std::chrono::seconds(30)));
    // pause (1 s) + discovery + the connect wait (3 s) lie between two failures
    EXPECT_GE(Clock::now() - firstFailure, std::chrono::milliseconds(3900));
    EXPECT_FALSE(clientState.connected);
    ASSERT_TRUE(StopClient());
    ::close(filler[0]);
}

// The scripted server is one of the protocol before names: it passes the
// hello by and never says who presents. The client says who it is first,
// then works as before, and names nobody.
TEST_F(ScriptedServerTest, SaysWhoItIsFirstAndWorksWithAServerThatNamesNobody) {
    StartClient();
    AcceptClient();
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(ReadAnyFrameWithin(conn, type, payload));
    ASSERT_EQ(type, Type(MessageType::ClientHello));
    PeerNames names;
    ASSERT_TRUE(UnpackClientHello(payload.data(), payload.size(), names));
    EXPECT_EQ(names.machine, CleanPeerName(LocalMachineName()));
    EXPECT_EQ(names.user, CleanPeerName(LocalUserName()));
    EXPECT_FALSE(names.machine.empty());
    EXPECT_FALSE(names.user.empty());

    Send(MessageType::ShareIdle);
    Send(MessageType::ShareActive);
    Sync();
    EXPECT_EQ(clientState.role, ShareRole::Viewing);
    PresenterNames presenter;
    EXPECT_FALSE(CopyPresenter(presenter));
    ASSERT_TRUE(RequestShare());
    ASSERT_TRUE(ReadAnyFrameWithin(conn, type, payload));
    EXPECT_EQ(type, Type(MessageType::ShareRequest)) << "one hello only";
}

// What the server says about the presenter reaches the shared state, and a
// broken note or the end of the share or connection takes it back.
TEST_F(ScriptedServerTest, PresenterInfoIsKeptUntilTheShareOrConnectionEnds) {
    StartClient();
    AcceptClient();
    Send(MessageType::ShareActive);
    Send(MessageType::PresenterInfo, PackPresenterInfo({{"PC-01", "김선생"}, "10.0.0.5"}));
    Sync();
    PresenterNames presenter;
    ASSERT_TRUE(CopyPresenter(presenter));
    EXPECT_EQ(presenter.names.user, "김선생");
    EXPECT_EQ(presenter.names.machine, "PC-01");
    EXPECT_EQ(presenter.address, "10.0.0.5");

    Send(MessageType::PresenterInfo, {1, 200});  // broken: passed by
    Sync();
    EXPECT_TRUE(CopyPresenter(presenter));
    Send(MessageType::ShareIdle);
    Sync();
    EXPECT_FALSE(CopyPresenter(presenter));

    Send(MessageType::PresenterInfo, PackPresenterInfo({{"", ""}, "10.0.0.6"}));
    Sync();
    ASSERT_TRUE(CopyPresenter(presenter));
    EXPECT_EQ(presenter.address, "10.0.0.6");
    ::close(conn);
    conn = -1;
    EXPECT_TRUE(WaitUntil([] {
        PresenterNames none;
        return !CopyPresenter(none);
    }));
    EXPECT_EQ(CountLog("Network: disconnected"), 1);
}

}  // namespace
