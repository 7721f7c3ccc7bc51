// SPDX-License-Identifier: GPL-3.0-or-later
// The multicast sockets (Multicast.h) on this machine's loopback, with the
// platform's own calls: BSD sockets on Linux, Winsock on Windows and under
// Wine (scripts/stages/40-windows.sh). Loopback carries groups only when told
// to: the test runs in a network namespace where lo has multicast on and a
// route for 239.0.0.0/8 (CMakeLists.txt, the Wine stage). Loopback off is
// not seen here: on lo the wire itself leads back to this machine.
#include <gtest/gtest.h>

#include <string>

#include "net/Multicast.h"

namespace {

constexpr uint32_t kLoopback = 0x7f000001;
constexpr uint32_t kGroup = 0xefd70101;       // 239.215.1.1
constexpr uint32_t kOtherGroup = 0xefd70102;  // 239.215.1.2
constexpr uint16_t kPort = 9620;

// The next datagram of group on fd within 10 s, or "" when none came.
std::string NextDatagram(int fd, uint32_t group) {
    char bytes[256];
    sockaddr_in from{};
    for (int waited = 0; waited < 100; ++waited) {
        if (!WaitReadable(fd, 100))
            continue;
        long n = RecvGroupDatagram(fd, group, bytes, sizeof bytes, from);
        if (n > 0)
            return std::string(bytes, static_cast<size_t>(n));
    }
    return "";
}

bool Send(int fd, uint32_t group, const std::string& text) {
    return SendDatagram(fd, text.data(), text.size(), IPv4Address(group, kPort)) ==
           static_cast<long>(text.size());
}

struct MulticastSockets : ::testing::Test {
    int receiver = -1, sender = -1;
    void SetUp() override {
        ASSERT_TRUE(StartSockets());
        receiver = OpenGroupReceiver(kGroup, kPort, kLoopback);
        ASSERT_GE(receiver, 0) << "join: " << LastSocketError();
        sender = OpenGroupSender(kLoopback, true);
        ASSERT_GE(sender, 0) << LastSocketError();
    }
    void TearDown() override {
        if (receiver >= 0)
            CloseGroupReceiver(receiver, kGroup, kLoopback);
        if (sender >= 0)
            CloseSocket(sender);
    }
};

// Two receivers of one group share its port, and both get every datagram.
TEST_F(MulticastSockets, TwoReceiversShareTheGroupsPort) {
    int second = OpenGroupReceiver(kGroup, kPort, kLoopback);
    ASSERT_GE(second, 0) << LastSocketError();
    ASSERT_TRUE(Send(sender, kGroup, "to both")) << LastSocketError();
    EXPECT_EQ(NextDatagram(receiver, kGroup), "to both");
    EXPECT_EQ(NextDatagram(second, kGroup), "to both");
    CloseGroupReceiver(second, kGroup, kLoopback);
}

// A receiver takes its own group only, even when another socket of this
// machine joined another group on the same port (a second room's stream).
TEST_F(MulticastSockets, AReceiverTakesItsOwnGroupOnly) {
    int other = OpenGroupReceiver(kOtherGroup, kPort, kLoopback);
    ASSERT_GE(other, 0) << LastSocketError();
    ASSERT_TRUE(Send(sender, kOtherGroup, "other group")) << LastSocketError();
    ASSERT_TRUE(Send(sender, kGroup, "own group")) << LastSocketError();
    EXPECT_EQ(NextDatagram(other, kOtherGroup), "other group");
    EXPECT_EQ(NextDatagram(receiver, kGroup), "own group");
    CloseGroupReceiver(other, kOtherGroup, kLoopback);
}

}  // namespace
