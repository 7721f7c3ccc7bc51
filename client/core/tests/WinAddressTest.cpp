// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the server on Windows: the server_ip.txt rules, the discovery
// probe over Winsock against a responder on loopback, and the fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "TestSockets.h"
#include "TestSupport.h"
#include "core/ClientState.h"
#include "core/ServerAddress.h"

namespace {

TEST(WinServerIpFile, FirstLineRules) {
    struct Case {
        const char* contents;
        const char* expected;
    };
    // The literals are split after the byte order mark because a hex escape takes in every hex
    // digit that follows, and the address starts with digits.
    const Case cases[] = {
        {"192.168.0.10", "192.168.0.10"},
        {"\xEF\xBB\xBF"
         "10.0.0.7\r\nignored",
         "10.0.0.7"},
        {"  \t172.16.1.2 \t\r\n", "172.16.1.2"},
        {"", ""},
        {"server.local", ""},
        {"10.0.0.256", ""},
        {"\r\n10.0.0.1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseServerIpText(c.contents), c.expected) << c.contents;
}

TEST(WinServerIpFile, IsReadFromTheGivenFolder) {
    TempDir dir;
    // A missing file gives the same empty result as an invalid one.
    EXPECT_EQ(ReadServerIpFileIn(dir.path), "");
    WriteWholeFile(dir.path + "server_ip.txt",
                   "\xEF\xBB\xBF"
                   "10.1.2.3\r\n");
    EXPECT_EQ(ReadServerIpFileIn(dir.path), "10.1.2.3");
}

// A UDP socket on an ephemeral loopback port that answers every probe with
// the given bytes.
struct Responder {
    int fd = OpenSocket(SOCK_DGRAM);
    std::atomic<bool> stop{false};
    std::atomic<int> probes{0};
    std::thread thread;
    explicit Responder(std::string answer) {
        // Binding before the thread starts means Port is valid, and probes can queue, as soon as
        // the constructor returns.
        Bind(fd, IPv4Address(INADDR_LOOPBACK, 0));
        // answer is captured by copy, since the parameter is gone once the constructor returns.
        thread = std::thread([this, answer] {
            while (!stop) {
                // The 50 ms limit lets the thread notice stop when no probe arrives.
                if (!WaitReadable(fd, 50))
                    continue;
                char buffer[256];
                sockaddr_in from{};
                long n = RecvDatagram(fd, buffer, sizeof(buffer), from);
                // The length is compared first, so memcmp looks only at bytes that were received.
                if (n == static_cast<long>(kDiscoveryProbeSize) &&
                    std::memcmp(buffer, kDiscoveryProbe, kDiscoveryProbeSize) == 0) {
                    // Counted before the reply goes out, so a client that has the answer finds its
                    // probe already in the count.
                    ++probes;
                    SendDatagram(fd, answer.data(), answer.size(), from);
                }
            }
        });
    }
    // The thread is joined before the socket closes, as it may still be waiting on fd.
    ~Responder() {
        stop = true;
        thread.join();
        CloseSocket(fd);
    }
    uint16_t Port() const { return ntohs(LocalAddress(fd).sin_port); }
};

struct WinDiscoveryTest : ::testing::Test {
    void SetUp() override { ResetClientStateForTesting(); }
};

TEST_F(WinDiscoveryTest, TheServersAnswerGivesItsAddress) {
    Responder responder(std::string(kDiscoveryAnswer, kDiscoveryAnswerSize));
    EXPECT_EQ(DiscoverServerAt("127.0.0.1", responder.Port()), "127.0.0.1");
    // A valid answer to the first probe ends the search, so no second one is sent.
    EXPECT_EQ(responder.probes, 1);
}

TEST_F(WinDiscoveryTest, OtherAnswersAreIgnoredAfterTwoProbes) {
    // In order: an empty datagram, the answer one byte short, the answer one byte long, and a
    // datagram 20 bytes over kDiscoveryMaxDatagram.
    const std::string answers[] = {
        "",
        std::string(kDiscoveryAnswer, kDiscoveryAnswerSize - 1),
        std::string(kDiscoveryAnswer, kDiscoveryAnswerSize) + "!",
        std::string(kDiscoveryMaxDatagram + 20, 'x'),
    };
    for (const std::string& answer : answers) {
        // A new responder for each answer starts its probe count at 0.
        Responder responder(answer);
        EXPECT_EQ(DiscoverServerAt("127.0.0.1", responder.Port()), "") << answer;
        EXPECT_EQ(responder.probes, 2) << answer;
    }
}

// In a namespace with only loopback the broadcast has no route, and there is
// no server_ip.txt beside the test program.
TEST_F(WinDiscoveryTest, WithoutAnAnswerOrAFileThisMachineIsTried) {
    // Runs in the test's own process, so the folder searched for the file is the test program's.
    ServerAddress server = ResolveServerAddress();
    EXPECT_EQ(server.address, "127.0.0.1");
    EXPECT_EQ(server.label, "기본값");
    EXPECT_EQ(ServerLabelText(server), "서버 주소: 127.0.0.1 (기본값)");
}

}  // namespace
