// SPDX-License-Identifier: GPL-3.0-or-later
// The real Server under floods of connections, stalled output and large
// messages, while a real presenter and viewer must still be served. Run
// through scripts/netns-run.sh: the fixed ports, and many 127.0.x.y source
// addresses, in a private network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestSockets.h"
#include "relay/LocalAddresses.h"

namespace {

using std::chrono::milliseconds;

// 127.0.<group>.<host>: a distinct source address per block of connections.
std::string Address(int group, int host) {
    return "127.0." + std::to_string(group) + "." + std::to_string(host);
}

// A memory figure of /proc/<pid>/status in MiB: "VmRSS:" now, "VmHWM:" the peak.
double StatusMb(pid_t pid, const std::string& key = "VmRSS:") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0;
}

bool ClosedWithoutGreeting(int fd) {
    if (!WaitReadable(fd, kGenerous))
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

struct Flood : ::testing::Test {
    ServerProcess server;
    std::vector<int> sockets;

    void SetUp() override {
        if (!LocalIPv4Addresses().empty())
            GTEST_SKIP() << "uses the fixed ports: run it through scripts/netns-run.sh";
        // This process holds the flood's client ends.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    void TearDown() override {
        for (int fd : sockets)
            ::close(fd);
    }
    void StartServer() {
        server.Start(true);
        int ready = ConnectWhenReady();
        ASSERT_GE(ready, 0);
        ASSERT_TRUE(ReadMessage(ready));
        ::close(ready);
    }
    // A connection that was greeted, or -1.
    int Greeted(const std::string& source) {
        int fd = ConnectLoopback(kTcpPort, source.c_str());
        if (fd < 0)
            return -1;
        sockets.push_back(fd);
        auto greeting = ReadMessage(fd);
        return greeting && greeting->type == T(MessageType::ShareIdle) ? fd : -1;
    }
    // A presenter and a viewer from addresses of their own: the share starts
    // and a keyframe reaches the viewer.
    void RealPairIsServed(int group) {
        int presenter = Greeted(Address(group, 1));
        ASSERT_GE(presenter, 0) << "the presenter is greeted";
        ASSERT_TRUE(SendMessage(presenter, MessageType::ShareRequest));
        auto granted = ReadMessage(presenter);
        ASSERT_TRUE(granted);
        ASSERT_EQ(granted->type, T(MessageType::ShareGranted));
        int viewer = ConnectLoopback(kTcpPort, Address(group, 2).c_str());
        ASSERT_GE(viewer, 0);
        sockets.push_back(viewer);
        auto active = ReadMessage(viewer);
        ASSERT_TRUE(active) << "the viewer is greeted";
        ASSERT_EQ(active->type, T(MessageType::ShareActive));
        auto keyframe = VideoPayload(true, 77, 300'000);
        ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, keyframe));
        auto video = ReadMessage(viewer);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->payload, keyframe);
        ASSERT_TRUE(SendMessage(presenter, MessageType::ShareStop));
    }
};

TEST_F(Flood, SixtyFifthConnectionFromOneAddressIsRefusedWhileOthersConnect) {
    StartServer();
    std::vector<int> first64;
    for (int i = 0; i < 64; ++i) {
        int fd = Greeted("127.0.0.2");
        ASSERT_GE(fd, 0) << i;
        first64.push_back(fd);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        int refused = ConnectLoopback(kTcpPort, "127.0.0.2");
        ASSERT_GE(refused, 0);
        sockets.push_back(refused);
        EXPECT_TRUE(ClosedWithoutGreeting(refused));
    }
    EXPECT_GE(Greeted("127.0.0.3"), 0) << "another address still connects";
    const std::string notice = "[거부] 127.0.0.2 - 한 주소의 동시 접속 수(64) 초과\n";
    ASSERT_TRUE(server.ReadUntil(notice)) << server.text;

    // A place freed is a place taken again.
    ::shutdown(first64[0], SHUT_RDWR);
    ASSERT_TRUE(server.ReadUntil("[종료] 127.0.0.2\n"));
    int again = -1;
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (again < 0 && std::chrono::steady_clock::now() < deadline)
        again = Greeted("127.0.0.2");
    EXPECT_GE(again, 0);
    server.ReadSome(100);
    size_t count = 0;
    for (size_t at = server.text.find(notice); at != std::string::npos;
         at = server.text.find(notice, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << "one line per address a minute";
}

// The server starts with the common soft limit of 1024 descriptors; it
// raises it to the hard limit, so 1,100 idle clients leave room for more.
TEST_F(Flood, ElevenHundredIdleConnectionsAndTheRealPairIsStillGreeted) {
    server.descriptors = rlimit{1024, 4096};
    StartServer();
    for (int i = 0; i < 1100; ++i) {
        ASSERT_GE(Greeted(Address(10 + i / 60, 1 + i % 60)), 0) << i;
    }
    RealPairIsServed(40);
}

// Sessions are bounded by the descriptor limit (two each, less a reserve):
// 256 descriptors give 112 sessions; the next one is refused with a line.
TEST_F(Flood, SessionLimitRefusesTheNextConnectionUntilOneEnds) {
    server.descriptors = rlimit{256, 256};
    StartServer();
    std::vector<int> held;
    for (int i = 0; i < 112; ++i) {
        int fd = Greeted(Address(50 + i / 56, 1 + i % 56));
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    int refused = ConnectLoopback(kTcpPort, "127.0.60.1");
    ASSERT_GE(refused, 0);
    sockets.push_back(refused);
    EXPECT_TRUE(ClosedWithoutGreeting(refused));
    ASSERT_TRUE(server.ReadUntil("[거부] 127.0.60.1 - 최대 동시 접속 수(112) 초과\n"))
        << server.text;
    ::shutdown(held[0], SHUT_RDWR);
    int again = -1;
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (again < 0 && std::chrono::steady_clock::now() < deadline)
        again = Greeted("127.0.60.1");
    EXPECT_GE(again, 0);
}

// Output stopped with Ctrl-S: clients are still greeted; the lines that did
// not fit the queue are counted and the count appears after Ctrl-Q.
TEST_F(Flood, SuspendedTerminalDoesNotStopGreetings) {
    server.flowControl = true;
    StartServer();
    ASSERT_EQ(::write(server.output, "\x13", 1), 1);  // Ctrl-S
    std::this_thread::sleep_for(milliseconds(100));
    for (int i = 0; i < 700; ++i) {
        int fd = ConnectLoopback(kTcpPort, Address(70, 1 + i % 50).c_str());
        ASSERT_GE(fd, 0);
        auto greeting = ReadMessage(fd);
        ASSERT_TRUE(greeting) << "cycle " << i;
        ::close(fd);
    }
    RealPairIsServed(71);
    ASSERT_EQ(::write(server.output, "\x11", 1), 1);  // Ctrl-Q
    ASSERT_TRUE(server.ReadUntil("줄을 버렸습니다\n")) << server.text.size();
    EXPECT_NE(server.text.find("[알림] 콘솔 출력이 멈춘 동안 "), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Sends bytes on non-blocking sockets until none moves any more for a while.
void PumpUntilStuck(const std::vector<int>& fds, const std::vector<uint8_t>& bytes) {
    std::vector<size_t> sent(fds.size(), 0);
    for (int fd : fds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto lastProgress = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastProgress < milliseconds(1500)) {
        bool moved = false;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (sent[i] == bytes.size())
                continue;
            ssize_t n =
                ::send(fds[i], bytes.data() + sent[i], bytes.size() - sent[i], MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] += static_cast<size_t>(n);
                moved = true;
            }
        }
        if (moved) {
            lastProgress = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
}

// 40 connections declare 20 MiB each and send all of it but one byte: the
// server holds no more than one address's share of the payload budget.
TEST_F(Flood, FortyDeclared20MiBMessagesDoNotReserveMemory) {
    StartServer();
    double idle = StatusMb(server.pid);
    std::vector<uint8_t> bytes(kFrameHeaderSize + kMaxPayloadBytes - 1, 0x5A);
    PackFrameHeader(FrameHeader{kFrameMagic, 200, kMaxPayloadBytes}, bytes.data());
    std::vector<int> flood;
    for (int i = 0; i < 40; ++i) {
        int fd = Greeted("127.0.80.1");
        ASSERT_GE(fd, 0);
        flood.push_back(fd);
    }
    PumpUntilStuck(flood, bytes);
    double held = StatusMb(server.pid) - idle;
    RecordProperty("held_mb", std::to_string(held));
    std::printf("resident above idle with 40 x 20 MiB declared: %.1f MiB\n", held);
    if (!kSanitized) {
        EXPECT_LT(held, 64 + 16) << "MiB above idle with 40 x 20 MiB declared";
    }
    RealPairIsServed(81);
}

// After large messages end, their memory goes back to the system.
TEST_F(Flood, ResidentMemoryReturnsToIdleAfterLargeMessages) {
    StartServer();
    double idle = StatusMb(server.pid);
    std::vector<int> large;
    for (int i = 0; i < 20; ++i) {
        int fd = Greeted(Address(92, 1 + i));
        ASSERT_GE(fd, 0);
        large.push_back(fd);
    }
    int presenter = Greeted("127.0.90.1");
    ASSERT_GE(presenter, 0);
    ASSERT_TRUE(SendMessage(presenter, MessageType::ShareRequest));
    ASSERT_TRUE(ReadMessage(presenter));
    std::vector<int> viewers;
    for (int i = 0; i < 3; ++i) {
        int fd = ConnectLoopback(kTcpPort, Address(91, 1 + i).c_str());
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        ASSERT_TRUE(ReadMessage(fd));
        viewers.push_back(fd);
    }
    // Read by threads until the connections end; the senders' share video
    // (ShareActive came to them too) is drained the same way.
    std::vector<std::thread> readers;
    for (int fd : viewers) {
        readers.emplace_back([fd] {
            while (ReadMessage(fd, milliseconds(3000))) {
            }
        });
    }
    // 20 large messages from 20 senders at once, and 20 keyframes of 10 MiB
    // relayed to the viewers.
    std::vector<std::thread> senders;
    for (int fd : large) {
        senders.emplace_back([fd] {
            std::vector<uint8_t> bytes(kMaxPayloadBytes, 0x11);
            SendMessage(fd, static_cast<MessageType>(200), bytes);
            while (ReadMessage(fd, milliseconds(3000))) {
            }
        });
    }
    bool relayed = true;
    for (uint32_t i = 0; i < 20 && relayed; ++i) {
        relayed =
            SendMessage(presenter, MessageType::VideoData, VideoPayload(true, i, 10 * 1024 * 1024));
    }
    double peak = StatusMb(server.pid, "VmHWM:");
    for (int fd : sockets)
        ::shutdown(fd, SHUT_RDWR);
    for (auto& t : senders)
        t.join();
    for (auto& t : readers)
        t.join();
    ASSERT_TRUE(relayed);
    double after = peak;
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(200));
        after = StatusMb(server.pid);
        if (after - idle < 16)
            break;
    }
    RecordProperty("idle_mb", std::to_string(idle));
    RecordProperty("peak_mb", std::to_string(peak));
    RecordProperty("after_mb", std::to_string(after));
    std::printf("resident: idle %.1f MiB, peak %.1f MiB, after %.1f MiB\n", idle, peak, after);
    if (!kSanitized) {
        EXPECT_LT(after - idle, 16) << "peak " << peak << " MiB";
    }
}

}  // namespace
