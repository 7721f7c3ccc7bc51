// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux backend (OpenSSL) against the Windows one (SChannel, CNG) run by
// Wine: lab_peer.exe (LabPeer.cpp) as the other end, started through
// $WINE_RUN from $LAB_PEER_EXE. scripts/stages/40-windows.sh runs this in a
// Wine session; elsewhere it skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LabTestSupport.h"
#include "net/Sockets.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A Linux path as Wine's drive Z: shows it.
std::string WinePath(const std::string& path) {
    return "Z:" + path;
}

// lab_peer.exe with args, its output read line by line.
struct WinePeer {
    FILE* pipe = nullptr;
    explicit WinePeer(const std::string& args) {
        std::string command =
            "'" + Env("WINE_RUN") + "' '" + Env("LAB_PEER_EXE") + "' " + args + " 2>&1";
        pipe = ::popen(command.c_str(), "r");
    }
    // The next line that starts with prefix, without its line end, or "" at
    // the end of the output.
    std::string LineStarting(const std::string& prefix) {
        char line[1024];
        while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();  // Windows ends its lines with CR LF
            if (text.rfind(prefix, 0) == 0)
                return text;
        }
        return "";
    }
    int Finish() {
        int status = pipe != nullptr ? ::pclose(pipe) : -1;
        pipe = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~WinePeer() { Finish(); }
};

uint16_t FreePort() {
    int fd = OpenSocket(SOCK_STREAM);
    Bind(fd, IPv4Address(INADDR_LOOPBACK, 0));
    uint16_t port = ntohs(LocalAddress(fd).sin_port);
    CloseSocket(fd);
    return port;
}

struct LabWineInterop : ::testing::Test {
    void SetUp() override {
        if (Env("WINE_RUN").empty() || Env("LAB_PEER_EXE").empty())
            GTEST_SKIP() << "run by scripts/stages/40-windows.sh (WINE_RUN, LAB_PEER_EXE)";
    }
};

// lab_peer.exe connects to the Linux server with the key file a case gives
// it: this lab's, one with another secret, or another lab's.
TEST_F(LabWineInterop, WindowsClientAgainstTheLinuxServer) {
    TestLab lab, other;
    ASSERT_TRUE(lab.ok) << lab.why;
    ASSERT_TRUE(other.ok) << other.why;
    LabKey guess = lab.key;
    guess.secret[0] ^= 0x80;
    std::string guessPath = lab.folder.path + "/guess.key";
    WriteTextFile(guessPath, FormatLabKey(guess));
    struct Case {
        const char* name;
        std::string clientKeyPath;
        const char* clientLine;
        LabHandshakeEnd server;
    };
    const Case cases[] = {
        {"this lab's key", lab.keyPath, "handshake: Done", LabHandshakeEnd::Done},
        {"another secret", guessPath, "handshake: WrongKey", LabHandshakeEnd::WrongKey},
        {"another lab's server", other.keyPath, "handshake: WrongKey", LabHandshakeEnd::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int listener = OpenSocket(SOCK_STREAM);
        ASSERT_TRUE(Bind(listener, IPv4Address(INADDR_LOOPBACK, 0)));
        ASSERT_EQ(::listen(listener, 1), 0);
        uint16_t port = ntohs(LocalAddress(listener).sin_port);
        LabHandshakeEnd serverEnd = LabHandshakeEnd::Failed;
        std::string serverWhy;
        std::thread server([&] {
            sockaddr_in peer{};
            if (!WaitReadable(listener, 60000))
                return;
            int fd = Accept(listener, peer);
            SecureChannelPtr channel;
            serverEnd = AcceptLabChannel(fd, *lab.identity, lab.key, 30000, channel, serverWhy);
            if (channel != nullptr)
                EchoBytes(*channel, kLabPeerEchoBytes);
            channel.reset();  // a close_notify, which the client reads as the end
            CloseSocket(fd);
        });
        WinePeer client("connect '" + WinePath(c.clientKeyPath) + "' " + std::to_string(port));
        std::string line = client.LineStarting("handshake:");
        EXPECT_EQ(line.rfind(c.clientLine, 0), 0u) << line;
        if (c.server == LabHandshakeEnd::Done) {
            EXPECT_EQ(client.LineStarting("echo:"), "echo: ok");
            EXPECT_EQ(client.LineStarting("end:"), "end: closed");
        }
        int exitCode = client.Finish();
        server.join();
        CloseSocket(listener);
        EXPECT_EQ(exitCode, c.server == LabHandshakeEnd::Done ? 0 : 1);
        if (c.server == LabHandshakeEnd::Done || c.server == LabHandshakeEnd::WrongKey)
            EXPECT_EQ(serverEnd, c.server) << serverWhy;
        else
            EXPECT_NE(serverEnd, LabHandshakeEnd::Done) << serverWhy;
    }
}

// lab_peer.exe serves a lab it made itself; the Linux client connects.
// Wine 8's SChannel has no server side (no AcceptSecurityContext), so under
// Wine this ends at the Windows server's first step, and the test says so.
TEST_F(LabWineInterop, LinuxClientAgainstTheWindowsServer) {
    TempFolder folder;
    std::string keyPath = folder.path + "/" + kLabKeyFileName;
    {
        WinePeer made("new '" + WinePath(keyPath) + "' 0");
        ASSERT_EQ(made.Finish(), 0);
    }
    LabKey key;
    std::string why;
    ASSERT_EQ(LoadLabKey(keyPath, key, why), LabKeyLoad::Loaded) << why;
    uint16_t port = FreePort();
    WinePeer server("serve '" + WinePath(keyPath) + "' " + std::to_string(port));
    ASSERT_EQ(server.LineStarting("listening"), "listening");
    int fd = OpenSocket(SOCK_STREAM);
    ASSERT_TRUE(Connect(fd, IPv4Address(INADDR_LOOPBACK, port)));
    SecureChannelPtr channel;
    LabHandshakeEnd end = ConnectLabChannel(fd, key, 30000, channel, why);
    std::string serverLine = server.LineStarting("handshake:");
    std::vector<uint8_t> sent(kLabPeerEchoBytes, 0x3c), back(sent.size());
    bool echoed = false;
    if (end == LabHandshakeEnd::Done) {
        ByteRange range{sent.data(), sent.size()};
        size_t got = 0;
        echoed = SecureSendRanges(*channel, &range, 1) == static_cast<long>(sent.size());
        while (echoed && got < back.size()) {
            long n = SecureRecv(*channel, back.data() + got, back.size() - got, false);
            echoed = n > 0;
            got += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    channel.reset();
    CloseSocket(fd);
    server.Finish();
    if (serverLine.find("cannot serve TLS") != std::string::npos)
        GTEST_SKIP() << "this Wine's SChannel has no server side: " << serverLine;
    EXPECT_EQ(end, LabHandshakeEnd::Done) << why;
    EXPECT_TRUE(echoed && back == sent);
    EXPECT_EQ(serverLine.rfind("handshake: Done", 0), 0u) << serverLine;
}

}  // namespace
