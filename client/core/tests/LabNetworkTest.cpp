// SPDX-License-Identifier: GPL-3.0-or-later
// The network thread of a locked lab against the server's side of the real
// lab handshake on 127.0.0.1:9520: the same lab's server is talked to
// through the channel; another lab's server and an open server are refused,
// shown and asked again slowly; an unusable key file never connects. Runs in
// a private network namespace because the port is fixed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LabPeerSupport.h"
#include "NetTestSupport.h"
#include "core/ClientLab.h"
#include "core/ClientState.h"
#include "net/Sockets.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct LockedLabTest : NetworkThreadFixture {
    TestLab lab;
    int listener = -1;

    void SetUp() override {
        NetworkThreadFixture::SetUp();
        StartSockets();  // as the program does: no SIGPIPE from the channel's writes
        ASSERT_TRUE(lab.ok) << lab.why;
        listener = ListenOn(kTcpPort);
        ASSERT_GE(listener, 0) << "port 9520 is taken; this test needs its own namespace";
    }
    void TearDown() override {
        NetworkThreadFixture::TearDown();
        if (listener >= 0)
            ::close(listener);
    }
    // Lines of the log that contain text.
    int CountLogWith(const std::string& text) {
        int count = 0;
        for (const std::string& m : LogMessages())
            count += m.find(text) != std::string::npos;
        return count;
    }
};

TEST_F(LockedLabTest, TheLabsServerIsTalkedToThroughTheChannel) {
    JoinTestLab(lab);
    StartClient();
    LabPeer peer;
    ASSERT_EQ(AcceptLabPeer(listener, lab, peer), LabHandshakeEnd::Done);
    ASSERT_TRUE(WaitUntil([] { return clientState.connected.load(); }));
    EXPECT_NE(clientState.serverChannel.load(), nullptr);
    EXPECT_EQ(CopyServerLabel(), "서버 주소: 127.0.0.1 (기본값)");
    EXPECT_EQ(clientState.labStatus, LabStatus::None);

    // Server to client: the reader reads through the channel.
    ASSERT_TRUE(WriteFrame(peer.link(), Type(MessageType::ShareActive), nullptr, 0));
    EXPECT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Viewing; }));

    // Client to server: a short and a long first part, and a second part,
    // all arrive whole through the channel.
    const std::vector<uint8_t> header{1, 0x80, 0x07, 0x38, 0x04};
    const std::vector<uint8_t> unit(300000, 0x5A), longFirst(100, 0x33);
    ASSERT_TRUE(SendFrame(MessageType::VideoData, header.data(), 5, unit.data(),
                          static_cast<uint32_t>(unit.size())));
    ASSERT_TRUE(SendFrame(MessageType::VideoData, longFirst.data(), 100, unit.data(), 7));
    ASSERT_TRUE(SendFrame(MessageType::ShareStop));
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(ReadFrame(peer.link(), type, payload));
    EXPECT_EQ(type, Type(MessageType::ClientHello)) << "who the client is, first";
    ASSERT_TRUE(ReadFrame(peer.link(), type, payload));
    EXPECT_EQ(type, Type(MessageType::VideoData));
    std::vector<uint8_t> expected = header;
    expected.insert(expected.end(), unit.begin(), unit.end());
    EXPECT_EQ(payload, expected);
    ASSERT_TRUE(ReadFrame(peer.link(), type, payload));
    expected.assign(longFirst.begin(), longFirst.end());
    expected.insert(expected.end(), unit.begin(), unit.begin() + 7);
    EXPECT_EQ(payload, expected);
    ASSERT_TRUE(ReadFrame(peer.link(), type, payload));
    EXPECT_EQ(type, Type(MessageType::ShareStop));
    EXPECT_TRUE(payload.empty());

    // A lost connection is made again, through a new handshake.
    peer.channel.reset();
    ::close(peer.fd);
    peer.fd = -1;
    EXPECT_TRUE(WaitUntil([] { return !clientState.connected; }));
    EXPECT_EQ(clientState.serverChannel.load(), nullptr);
    LabPeer again;
    ASSERT_EQ(AcceptLabPeer(listener, lab, again), LabHandshakeEnd::Done);
    ASSERT_TRUE(WaitUntil([] { return clientState.connected.load(); }));
    ExpectPromptStop();
}

// A server that is not this lab's, and one that speaks the plain protocol:
// the window is told, one log line, and the client asks again after 5 s,
// then 10 s - never in a tight loop.
TEST_F(LockedLabTest, RefusalsAreShownLoggedOnceAndRetriedSlowly) {
    TestLab other;
    ASSERT_TRUE(other.ok) << other.why;
    struct Case {
        const char* what;
        bool open;
        LabStatus status;
        const char* logged;
    };
    const Case cases[] = {
        {"another lab's server", false, LabStatus::WrongKey,
         "127.0.0.1 is not this lab's server or refused our key"},
        {"an open server", true, LabStatus::ServerOpen,
         "127.0.0.1 answers without the lab's lock (an open server); not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetClientStateForTesting();
        JoinTestLab(lab);
        StartClient();
        // Serves every connection for 14 s as that server would.
        int attempts = 0;
        auto until = Clock::now() + 14s;
        while (Clock::now() < until) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (c.open) {
                int fd = AcceptWithin(listener, left);
                if (fd < 0)
                    break;
                ++attempts;
                // What an open server says first: a plain message.
                WriteFrame(fd, Type(MessageType::ShareIdle), nullptr, 0);
                PeerClosesWithin(fd, 10s);
                ::close(fd);
            } else {
                LabPeer peer;
                LabHandshakeEnd end = AcceptLabPeer(listener, other, peer, left);
                if (end == LabHandshakeEnd::TimedOut && peer.fd < 0)
                    break;
                ++attempts;
                EXPECT_NE(end, LabHandshakeEnd::Done);
            }
        }
        EXPECT_GE(attempts, 2) << "asked again after the first refusal";
        EXPECT_LE(attempts, 3) << "refusals retried too fast";
        EXPECT_FALSE(clientState.connected);
        EXPECT_EQ(clientState.labStatus, c.status);
        EXPECT_EQ(CountLogWith(c.logged), 1) << "logged once per address, not per retry";
        EXPECT_EQ(CountLogWith("Network: connected"), 0);
        ASSERT_TRUE(StopClient(5s)) << "a slow retry must not slow the window's close";
    }
}

TEST_F(LockedLabTest, AnUnusableKeyFileNeverConnects) {
    clientState.lab.mode = LabMode::KeyUnusable;
    clientState.lab.keyPath = lab.keyPath;
    clientState.lab.problem = "not a lab key";
    StartClient();
    EXPECT_TRUE(WaitUntil([] { return clientState.labStatus == LabStatus::KeyUnusable; }));
    EXPECT_GE(PostCount(WM_APP_STATE_CHANGED), 1);
    // Three connection cycles' worth of time, and nobody comes.
    int fd = AcceptWithin(listener, 4s);
    EXPECT_LT(fd, 0) << "connected with an unusable key";
    if (fd >= 0)
        ::close(fd);
    auto start = Clock::now();
    ASSERT_TRUE(StopClient(5s));
    EXPECT_LT(Clock::now() - start, 1s);
}

// A server that accepts and never answers the handshake: closing the window
// ends it at once, not after the handshake's time-out.
TEST_F(LockedLabTest, ClosingDuringTheHandshakeIsPrompt) {
    JoinTestLab(lab);
    StartClient();
    int fd = AcceptWithin(listener);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([] { return clientState.handshakeSocket >= 0; }));
    auto start = Clock::now();
    ASSERT_TRUE(StopClient(5s));
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(clientState.handshakeSocket, -1);
    EXPECT_TRUE(PeerClosesWithin(fd, 5s));
    ::close(fd);
}

// A sender stuck on a server that reads nothing holds the channel's writer;
// the window's close neither waits for it nor leaves the thread behind.
TEST_F(LockedLabTest, AStalledServerDoesNotHoldUpTheClose) {
    JoinTestLab(lab);
    StartClient();
    LabPeer peer;
    ASSERT_EQ(AcceptLabPeer(listener, lab, peer), LabHandshakeEnd::Done);
    ASSERT_TRUE(WaitUntil([] { return clientState.connected.load(); }));
    std::promise<bool> sent;
    std::thread sender([&sent] {
        std::vector<uint8_t> big(32 << 20, 0xAB);
        bool all = true;
        for (int i = 0; i < 4 && all; ++i)
            all = SendFrame(MessageType::VideoData, big.data(), static_cast<uint32_t>(big.size()));
        sent.set_value(all);
    });
    auto sendDone = sent.get_future();
    EXPECT_EQ(sendDone.wait_for(1s), std::future_status::timeout) << "the server reads nothing";
    auto start = Clock::now();
    EXPECT_TRUE(StopClient(5s));
    EXPECT_LT(Clock::now() - start, 3s);
    ASSERT_EQ(sendDone.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(sendDone.get());
    sender.join();
    EXPECT_EQ(clientState.serverChannel.load(), nullptr);
}

// Where the key comes from at start. The default places count only when a
// file is there, so the package's link beside the program, dangling until
// the administrator copies a key in, leaves the lab open.
TEST(ClientLabChoice, FindsUsesOrRefusesTheKey) {
    TestLab good;
    ASSERT_TRUE(good.ok) << good.why;
    TempDir dir;
    const std::string broken = dir.path + "broken.key", missing = dir.path + "missing.key";
    WriteWholeFile(broken, "vantrel-lab-key 1\nsecret 00\n");
    TempDir beside;  // a program folder with a dangling lab.key link
    std::filesystem::create_symlink(dir.path + "nowhere.key", beside.path + kLabKeyFileName);
    struct Case {
        const char* what;
        std::string option, environment;
        LabMode mode;
    };
    const Case cases[] = {
        {"no key anywhere, a dangling link beside the program", "", "", LabMode::Open},
        {"--lab-key with a good key", good.keyPath, "", LabMode::Locked},
        {"$VANTREL_LAB_KEY with a good key", "", good.keyPath, LabMode::Locked},
        {"--lab-key naming a broken key", broken, good.keyPath, LabMode::KeyUnusable},
        {"--lab-key naming no file", missing, "", LabMode::KeyUnusable},
        {"$VANTREL_LAB_KEY naming no file", "", missing, LabMode::KeyUnusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.environment.empty())
            ::unsetenv(kLabKeyEnvironment);
        else
            ::setenv(kLabKeyEnvironment, c.environment.c_str(), 1);
        ClientLab chosen = ChooseClientLab(c.option, beside.path);
        EXPECT_EQ(chosen.mode, c.mode);
        if (c.mode == LabMode::Locked) {
            EXPECT_EQ(chosen.key.secret, good.key.secret);
        } else {
            EXPECT_EQ(chosen.key.secret, LabKey{}.secret) << "no secret kept";
        }
        if (c.mode == LabMode::KeyUnusable) {
            EXPECT_FALSE(chosen.problem.empty());
        }
    }
    ::unsetenv(kLabKeyEnvironment);
}

}  // namespace
