// SPDX-License-Identifier: GPL-3.0-or-later
// The client's shared state and network thread over Winsock: messages on a
// socket pair, and the real network thread against a scripted server on
// 127.0.0.1:9520 (the test runs in a private network namespace).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "PrivateTemp.h"
#include "TestSockets.h"
#include "TestSupport.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"

namespace {

// Tests the shared state without a network thread: end a of the pair is published as the server
// connection, and the test reads end b as the server would. Server messages are handed to
// HandleServerMessage directly.
struct WinStateTest : ::testing::Test {
    PrivateTemp temp;
    SocketPair pair;
    void SetUp() override {
        ResetLogForTesting();
        ResetClientStateForTesting();
        RecordPosts();
        PublishServerSocket(pair.a);
    }
    void TearDown() override {
        clientState.serverSocket = -1;  // the pair closes its own ends
        InstallPostFunction(nullptr);
        ResetClientStateForTesting();
    }
};

TEST_F(WinStateTest, AShareRequestGoesOnTheWireAndItsGrantIsTaken) {
    ASSERT_TRUE(RequestShare());
    auto request = ReadMessage(pair.b);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->type, T(MessageType::ShareRequest));
    EXPECT_TRUE(request->payload.empty());
    // The handler runs on the test's own thread, so its effect can be checked at once without
    // waiting. The request sent above is what makes this grant count.
    HandleServerMessage(T(MessageType::ShareGranted), {});
    EXPECT_EQ(clientState.role, ShareRole::Sharing);
    EXPECT_EQ(clientState.shareGeneration, 1);
}

TEST_F(WinStateTest, AGrantWithoutARequestIsIgnored) {
    HandleServerMessage(T(MessageType::ShareGranted), {});
    EXPECT_EQ(clientState.role, ShareRole::Idle);
    EXPECT_NE(ReadWholeFile(temp.LogPath()).find("ShareGranted without a request of ours, ignored"),
              std::string::npos);
}

TEST_F(WinStateTest, NothingIsSentOnceTheSocketIsClosed) {
    // Only the flag is cleared and both ends stay open, so the refusal comes from the flag and not
    // from a socket error.
    clientState.connected = false;
    EXPECT_FALSE(SendFrame(MessageType::ShareStop));
    EXPECT_TRUE(NothingArrives(pair.b, std::chrono::milliseconds(200)));
}

// The scripted server's listening socket on the client's fixed port.
int Listen() {
    int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0)
        return -1;
    // The caller owns the socket returned; on failure it is closed here and -1 comes back.
    if (!Bind(fd, IPv4Address(INADDR_LOOPBACK, kTcpPort)) || ::listen(fd, 8) != 0) {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

// Waiting first turns a client that never connects into -1, where a plain accept would block the
// test for good. The caller closes the returned socket.
int AcceptWithin(int listener) {
    sockaddr_in peer{};
    return WaitReadable(listener, kGenerous) ? Accept(listener, peer) : -1;
}

struct WinNetworkTest : ::testing::Test {
    PrivateTemp temp;
    std::thread network;
    std::future<void> done;

    void SetUp() override {
        ResetLogForTesting();
        ResetClientStateForTesting();
        RecordPosts();
    }
    // A failed assertion leaves a test with the thread still running, and destroying a joinable
    // std::thread ends the whole process. After a test's own Stop the thread is no longer
    // joinable, so it is not stopped twice. The join comes before the state is reset under it.
    void TearDown() override {
        if (network.joinable())
            Stop();
        InstallPostFunction(nullptr);
        ResetClientStateForTesting();
    }
    void Start() {
        // std::thread has no join with a time limit; the task's future becomes ready when
        // NetworkThread returns, which gives Stop something to wait on.
        std::packaged_task<void()> task(NetworkThread);
        done = task.get_future();
        network = std::thread(std::move(task));
    }
    // As the window does at close; true when the thread ended promptly.
    bool Stop() {
        clientState.running = false;
        ShutdownServerSocket();
        WakeDecodeQueue();
        // The ten seconds only decide the result. The join below waits without a limit, so false
        // means that the thread ended late, not that it is still running.
        bool prompt = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        network.join();
        return prompt;
    }
    int CountLog(const std::string& message) {
        std::istringstream in(ReadWholeFile(temp.LogPath()));
        int count = 0;
        // getline removes the line feed but leaves the carriage return, hence the "\r" in the
        // comparison. The text after the 14-character prefix must equal the message exactly, and
        // the size check keeps substr in range.
        for (std::string line; std::getline(in, line);)
            count += line.size() > 14 && line.substr(14) == message + "\r";
        return count;
    }
};

TEST_F(WinNetworkTest, ConnectsFollowsTheServerAndReconnectsAfterItCloses) {
    int listener = Listen();
    ASSERT_GE(listener, 0);
    Start();
    int conn = AcceptWithin(listener);
    ASSERT_GE(conn, 0);
    // The system can complete the connection before the client's thread has recorded it, so the
    // test waits for the flag before it reads serverSocket.
    ASSERT_TRUE(WaitUntil([] { return clientState.connected.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return CountLog("Network: connected to 127.0.0.1") == 1; }));
    int nodelay = 0;
    int length = sizeof(nodelay);
    ASSERT_EQ(::getsockopt(clientState.serverSocket, IPPROTO_TCP, TCP_NODELAY,
                           reinterpret_cast<char*>(&nodelay), &length),
              0);
    EXPECT_NE(nodelay, 0);
    {
        std::lock_guard<std::mutex> lock(clientState.serverLabelMutex);
        EXPECT_EQ(clientState.serverLabel, "서버 주소: 127.0.0.1 (기본값)");
    }

    ASSERT_TRUE(SendMessage(conn, MessageType::ShareActive));
    ASSERT_TRUE(WaitUntil([] { return clientState.role == ShareRole::Viewing; }));
    ASSERT_TRUE(SendMessage(conn, MessageType::VideoData, VideoPayload(true, 1)));
    // The fixture starts no decode thread, so the packet stays queued and the later check for an
    // empty queue means something.
    ASSERT_TRUE(WaitUntil([] { return QueuedPackets() == 1; }));
    ASSERT_TRUE(RequestShare());
    auto request = ReadMessage(conn);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->type, T(MessageType::ShareRequest));

    CloseSocket(conn);
    ASSERT_TRUE(WaitUntil([this] { return CountLog("Network: disconnected") == 1; }));
    // The role and the queue are read without waiting, so both must already be reset when the
    // disconnect line appears in the log.
    EXPECT_EQ(clientState.role, ShareRole::Idle);
    EXPECT_EQ(QueuedPackets(), 0u);
    // The listener stayed open, so the client can come back to the same port without the server
    // being set up again.
    conn = AcceptWithin(listener);
    ASSERT_GE(conn, 0);
    EXPECT_TRUE(WaitUntil([&] { return CountLog("Network: connected to 127.0.0.1") == 2; }));
    EXPECT_TRUE(Stop());
    CloseSocket(conn);
    CloseSocket(listener);
}

TEST_F(WinNetworkTest, ACorruptHeaderDropsTheConnection) {
    int listener = Listen();
    ASSERT_GE(listener, 0);
    Start();
    int conn = AcceptWithin(listener);
    ASSERT_GE(conn, 0);
    const char garbage[] = "not a frame header";
    // sizeof counts the closing zero too, so 19 bytes go out. The test keeps its end open until
    // the log line appears, so the disconnect has to come from the client.
    ASSERT_GT(SendSome(conn, garbage, sizeof(garbage)), 0);
    EXPECT_TRUE(WaitUntil([this] { return CountLog("Network: disconnected") == 1; }));
    CloseSocket(conn);
    EXPECT_TRUE(Stop());
    CloseSocket(listener);
}

// Nothing listens on the port, so the flag must stay false while the posts show the thread at
// work. Stop then has to end it with no server connection to shut down.
TEST_F(WinNetworkTest, WithoutAServerItKeepsTryingAndStopsPromptly) {
    Start();
    ASSERT_TRUE(
        WaitUntil([] { return PostCount(WM_APP_STATE_CHANGED) >= 2; }, std::chrono::seconds(30)));
    EXPECT_FALSE(clientState.connected);
    EXPECT_TRUE(Stop());
}

}  // namespace
