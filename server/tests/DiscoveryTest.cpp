// SPDX-License-Identifier: GPL-3.0-or-later
// The discovery responder over real UDP sockets on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "TestSockets.h"
#include "net/Sockets.h"
#include "relay/Discovery.h"

namespace {

// 19 bytes; the tests build their longer datagrams by appending to it.
const std::string kProbe = "DISCOVER_VANTREL_V2";

// Pins the rule at its edges: the exact probe passes, alone or followed by a NUL and further
// bytes, up to 127 bytes in all.
TEST(DiscoveryProbe, AcceptanceRules) {
    struct Case {
        const char* name;
        std::string datagram;
        bool accepted;
    };
    // The NUL is added as a one-character string because appending a literal would stop at its
    // first NUL.
    std::string withNul = kProbe + std::string(1, '\0') + "trailing bytes";
    std::string longest = kProbe + std::string(1, '\0');
    // 19 probe bytes and the NUL make 20, so resizing adds 107 fill bytes; one more gives the
    // refused 128.
    longest.resize(127, 'x');
    std::string tooLong = longest + "x";
    const Case cases[] = {
        {"exact probe", kProbe, true},
        {"NUL then more bytes", withNul, true},
        {"NUL-padded to 127 bytes", longest, true},
        {"128 bytes", tooLong, false},
        {"line break", kProbe + "\n", false},
        {"space", kProbe + " ", false},
        {"lower case", "discover_vantrel_v2", false},
        {"prefix only", kProbe.substr(0, 18), false},
        {"empty", "", false},
        {"NUL first", std::string(1, '\0') + kProbe, false},
        {"the answer", "VANTREL_SERVER_V2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDiscoveryProbe(reinterpret_cast<const uint8_t*>(c.datagram.data()),
                                   c.datagram.size()),
                  c.accepted)
            << c.name;
    }
}

// Runs ServeDiscovery on a thread of its own for each test, on a port the system picks, so no
// fixed port is needed.
struct Responder : ::testing::Test {
    int serverFd = -1;
    uint16_t port = 0;
    std::atomic<bool> running{true};
    std::thread thread;

    Responder() {
        serverFd = CreateDiscoverySocket();
        // EXPECT rather than ASSERT, since a constructor cannot use the fatal form.
        EXPECT_TRUE(BindDiscoverySocket(serverFd, 0));
        port = LocalPort(serverFd);
        // Started last, when the descriptor and port it depends on are set.
        thread = std::thread([this] { ServeDiscovery(serverFd, running); });
    }
    ~Responder() override {
        // The flag is cleared first, then a datagram wakes a receive that may be blocked, so the
        // loop can see the change. The server socket is closed only after the join, while no
        // thread uses it.
        running = false;
        int waker = Client();
        SendTo(waker, "wake up");
        thread.join();
        CloseSocket(waker);
        CloseSocket(serverFd);
    }

    static int Client() {
        int fd = CreateDiscoverySocket();
        BindDiscoverySocket(fd, 0);
        return fd;
    }
    void SendTo(int fd, const std::string& datagram) {
        // A failure here leaves only SendTo; the calling test goes on.
        ASSERT_EQ(
            SendDatagram(fd, datagram.data(), datagram.size(), IPv4Address(INADDR_LOOPBACK, port)),
            static_cast<long>(datagram.size()));
    }
    // The next datagram on fd and where it came from, or "" after the wait.
    static std::string Receive(int fd, uint16_t* fromPort = nullptr) {
        if (!WaitReadable(fd, kGenerous))
            return "";
        char buffer[256];
        sockaddr_in from{};
        long n = RecvDatagram(fd, buffer, sizeof(buffer), from);
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        // An empty datagram and a failed receive also give "", just like a time-out.
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    static bool Pending(int fd) {
        char buffer[8];
        // Zero counts as pending, because an empty UDP datagram is received with length 0.
        return RecvSome(fd, buffer, sizeof(buffer), true) >= 0;
    }
};

TEST_F(Responder, AnswersAProbeAtItsSourcePort) {
    int client = Client();
    SendTo(client, kProbe);
    uint16_t from = 0;
    EXPECT_EQ(Receive(client, &from), "VANTREL_SERVER_V2");
    // The answer must leave from the very port that was probed.
    EXPECT_EQ(from, port);
    CloseSocket(client);
}

// Each refused datagram goes first from its own socket, then a good probe
// from another; the responder works in order, so once the good probe is
// answered any answer to the refused one would already be waiting.
TEST_F(Responder, RefusedDatagramsGetNoAnswerAndDoNotStopIt) {
    std::string big = kProbe + std::string(1, '\0');
    big.resize(128, 'x');
    // 4,020 bytes that begin like a good probe, so a read cut short must not make it pass.
    std::string huge = kProbe + std::string(1, '\0') + std::string(4000, 'y');
    const std::string refused[] = {kProbe + "\n", "discover_vantrel_v2", "", big, huge};
    for (const auto& datagram : refused) {
        // The sizes 20, 19, 0, 128 and 4020 all differ, so the trace tells which datagram failed.
        SCOPED_TRACE(datagram.size());
        int bad = Client();
        int good = Client();
        SendTo(bad, datagram);
        SendTo(good, kProbe);
        EXPECT_EQ(Receive(good), "VANTREL_SERVER_V2");
        EXPECT_FALSE(Pending(bad));
        CloseSocket(bad);
        CloseSocket(good);
    }
}

TEST_F(Responder, ProbeWithNulSuffixAndRepeatedProbesAreEachAnswered) {
    int client = Client();
    std::string suffixed = kProbe + std::string(1, '\0') + "extra";
    // Plain probes go out at 0, 2 and 4, suffixed ones at 1 and 3, all before the first read. Five
    // answers must then arrive, so repeats from one port are not merged.
    for (int i = 0; i < 5; ++i)
        SendTo(client, i % 2 ? suffixed : kProbe);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Receive(client), "VANTREL_SERVER_V2") << i;
    CloseSocket(client);
}

}  // namespace
