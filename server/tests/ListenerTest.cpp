// SPDX-License-Identifier: GPL-3.0-or-later
// The listening socket and the options of accepted connections.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "TestSockets.h"
#include "net/Sockets.h"
#include "relay/ServerProgram.h"

namespace {

TEST(Listener, SecondListenerOnThePortIsRefusedWithTheBindLine) {
    ConsoleCapture console;
    int first = StartListening(0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(StartListening(LocalPort(first)), -1);
    EXPECT_EQ(console.Lines(),
              (std::vector<std::string>{
                  "[오류] TCP 포트 바인딩 실패 (이미 서버가 켜져 있는지 확인하세요)\n"}));
    CloseSocket(first);
}

// A server that is restarted while its old connections sit in TIME_WAIT
// must still get its port back.
TEST(Listener, RestartBindsWhileOldConnectionsAreInTimeWait) {
    ConsoleCapture console;
    int listener = StartListening(0);
    ASSERT_GE(listener, 0);
    uint16_t port = LocalPort(listener);
    int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    sockaddr_in peer{};
    int accepted = Accept(listener, peer);
    ASSERT_GE(accepted, 0);
    CloseSocket(accepted);  // the server side closes first and keeps the TIME_WAIT
    ASSERT_TRUE(WaitReadable(client, kGenerous));
    CloseSocket(client);
    CloseSocket(listener);
    int again = StartListening(port);
    EXPECT_GE(again, 0);
    EXPECT_TRUE(console.Lines().empty());
    CloseSocket(again);
}

// The option values are Linux's; Windows sets its keep-alive timing through
// an ioctl that has no read-back.
#if !defined(_WIN32)
int IntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

TEST(Listener, AcceptedSocketsGetTheKeepAliveAndTimeoutSettings) {
    int listener = StartListening(0);
    int client = ConnectLoopback(LocalPort(listener));
    sockaddr_in peer{};
    int accepted = Accept(listener, peer);
    ASSERT_GE(accepted, 0);
    ConfigureClientSocket(accepted);
    EXPECT_EQ(IntOption(accepted, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(IntOption(accepted, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(accepted, IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(IntOption(accepted, IPPROTO_TCP, TCP_KEEPINTVL), 3);
    EXPECT_EQ(IntOption(accepted, IPPROTO_TCP, TCP_KEEPCNT), 10);
    timeval timeout{};
    socklen_t length = sizeof(timeout);
    ::getsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length);
    EXPECT_EQ(timeout.tv_sec, 10);
    EXPECT_EQ(timeout.tv_usec, 0);
    timeval receive{};
    length = sizeof(receive);
    ::getsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &receive, &length);
    EXPECT_EQ(receive.tv_sec, 0) << "a silent client stays connected";
    CloseSocket(accepted);
    CloseSocket(client);
    CloseSocket(listener);
}
#endif

}  // namespace
