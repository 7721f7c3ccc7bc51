// SPDX-License-Identifier: GPL-3.0-or-later
// The network thread against the real Server program, with the test playing
// a second client on a raw socket. Runs in a private network namespace: both
// use the fixed ports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "core/ClientState.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RealServerTest : NetworkThreadFixture {
    pid_t server = -1;
    int raw = -1;  // the second client, played by the test

    void SetUp() override {
        NetworkThreadFixture::SetUp();
        StartServer();
    }
    void TearDown() override {
        NetworkThreadFixture::TearDown();
        if (raw >= 0)
            ::close(raw);
        StopServer();
    }
    void StartServer() {
        std::string console = logDir.path + "server-console.txt";
        server = ::fork();
        if (server == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
            int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            // SERVER_COMMAND, when set, is a shell command that starts another
            // build of the program in its place (Server.exe under Wine).
            if (const char* command = std::getenv("SERVER_COMMAND")) {
                std::string line = std::string("exec ") + command;  // the same pid
                ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            }
            ::execl(SERVER_PATH, SERVER_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(server, 0);
        // Ready once it accepts; the probe connection simply ends again.
        ASSERT_TRUE(WaitUntil([] {
            int fd = ConnectTo(kTcpPort);
            if (fd >= 0)
                ::close(fd);
            return fd >= 0;
        })) << "Server never listened";
    }
    void StopServer() {
        if (server <= 0)
            return;
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        server = -1;
    }
    void ConnectClient() {
        StartClient();
        ASSERT_TRUE(WaitUntil([] { return clientState.connected.load(); }));
        // connect, then the greeting ShareIdle
        ASSERT_TRUE(WaitUntil([] { return PostCount(WM_APP_STATE_CHANGED) >= 2; }));
        EXPECT_EQ(clientState.role, ShareRole::Idle);
    }
    void ConnectRaw() {
        raw = ConnectTo(kTcpPort);
        ASSERT_GE(raw, 0);
        ExpectRaw(MessageType::ShareIdle);
    }
    void RawSend(MessageType type, const std::vector<uint8_t>& payload = {}) {
        ASSERT_TRUE(
            WriteFrame(raw, Type(type), payload.data(), static_cast<uint32_t>(payload.size())));
    }
    // The next message the raw client gets must be of this type.
    void ExpectRaw(MessageType type, std::vector<uint8_t>* payloadOut = nullptr) {
        uint8_t got = 0;
        std::vector<uint8_t> payload;
        ASSERT_TRUE(ReadFrameWithin(raw, got, payload)) << "no message from the server";
        ASSERT_EQ(got, Type(type));
        if (payloadOut != nullptr)
            *payloadOut = payload;
    }
};

TEST_F(RealServerTest, ViewerFollowsAnotherClientsShare) {
    ConnectClient();
    ConnectRaw();
    RawSend(MessageType::ShareRequest);
    ExpectRaw(MessageType::ShareGranted);
    ASSERT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Viewing; }));

    RawSend(MessageType::VideoData, {1, 0x80, 0x07, 0x38, 0x04});  // no picture: not relayed
    RawSend(MessageType::VideoData, {1, 0x80, 0x07, 0x38, 0x04, 0x65});
    ASSERT_TRUE(WaitUntil([] { return QueuedPackets() == 1; }));
    {
        std::lock_guard<std::mutex> lock(clientState.decodeQueue.mutex);
        const VideoPacket& p = *clientState.decodeQueue.packets.front();
        EXPECT_TRUE(p.keyframe);
        EXPECT_EQ(p.width, 1920);
        EXPECT_EQ(p.height, 1080);
        EXPECT_EQ(p.data, std::vector<uint8_t>{0x65});
    }

    // Asking to present while somebody else does is refused; nothing changes.
    ASSERT_TRUE(RequestShare());
    ASSERT_TRUE(WaitUntil([] { return PostCount(WM_APP_SHARE_DENIED) == 1; }));
    EXPECT_EQ(clientState.role, ShareRole::Viewing);

    // A viewer's keyframe request reaches the presenter.
    ASSERT_TRUE(SendFrame(MessageType::KeyframeRequest));
    ExpectRaw(MessageType::KeyframeRequest);

    // The presenter leaves: everybody is idle again, the queue is emptied.
    ::close(raw);
    raw = -1;
    ASSERT_TRUE(
        WaitUntil([] { return clientState.role == ShareRole::Idle && QueuedPackets() == 0; }));
    EXPECT_TRUE(clientState.connected);
}

TEST_F(RealServerTest, PresenterGetsTheShareAndKeyframeRequests) {
    ConnectClient();
    ConnectRaw();
    clientState.keyframeRequested = true;
    ASSERT_TRUE(RequestShare());
    ASSERT_TRUE(WaitUntil([] { return clientState.shareGeneration == 1; }));  // set after role
    EXPECT_EQ(clientState.role, ShareRole::Sharing);
    EXPECT_FALSE(clientState.keyframeRequested);
    ExpectRaw(MessageType::ShareActive);

    // Video in two pieces, as the capture thread sends it, arrives unchanged.
    const uint8_t header[kVideoHeaderSize] = {1, 0x40, 0x01, 0xF0, 0x00};
    const uint8_t unit[] = {0, 0, 0, 1, 0x67, 0x42};
    ASSERT_TRUE(SendFrame(MessageType::VideoData, header, sizeof(header), unit, sizeof(unit)));
    std::vector<uint8_t> relayed;
    ExpectRaw(MessageType::VideoData, &relayed);
    EXPECT_EQ(relayed, (std::vector<uint8_t>{1, 0x40, 0x01, 0xF0, 0x00, 0, 0, 0, 1, 0x67, 0x42}));

    RawSend(MessageType::KeyframeRequest);
    ASSERT_TRUE(WaitUntil([] { return clientState.keyframeRequested.load(); }));

    RawSend(MessageType::ShareRequest);
    ExpectRaw(MessageType::ShareDenied);

    ASSERT_TRUE(SendFrame(MessageType::ShareStop));
    ExpectRaw(MessageType::ShareIdle);
    ASSERT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Idle; }));
    EXPECT_EQ(clientState.shareGeneration, 1u);
}

TEST_F(RealServerTest, ServerGoneAndBack) {
    ConnectClient();
    ASSERT_TRUE(RequestShare());
    // connect, greeting, grant, and last who presents: the last post before
    // the server goes
    ASSERT_TRUE(WaitUntil([this] { return CountLog("Network: presenter named") == 1; }));
    EXPECT_EQ(clientState.role, ShareRole::Sharing);

    int posts = PostCount(WM_APP_STATE_CHANGED);
    StopServer();
    auto goneAt = Clock::now();
    // The post is the last step of the disconnect.
    ASSERT_TRUE(WaitUntil([&] { return PostCount(WM_APP_STATE_CHANGED) > posts; }));
    EXPECT_FALSE(clientState.connected);
    ASSERT_TRUE(WaitUntil([this] { return CountLog("Network: disconnected") == 1; }));
    EXPECT_EQ(clientState.role, ShareRole::Idle);

    StartServer();
    ASSERT_TRUE(WaitUntil([] { return clientState.connected.load(); }, std::chrono::seconds(30)));
    EXPECT_GE(Clock::now() - goneAt, std::chrono::milliseconds(950));
    EXPECT_EQ(CountLog("Network: disconnected"), 1);
    EXPECT_TRUE(WaitUntil([&] { return CountLog("Network: connected to 127.0.0.1") == 2; }));
    ASSERT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Idle; }));
    EXPECT_TRUE(clientState.shareLostWithConnection) << "the window must say why the share ended";
}

TEST_F(RealServerTest, ClosingTheWindowWhileConnectedEndsTheThreadPromptly) {
    ConnectClient();
    ExpectPromptStop();
}

}  // namespace
