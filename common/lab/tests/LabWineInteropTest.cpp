// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux backend (OpenSSL) against the Windows one (SChannel, CNG) run by
// Wine: lab_peer.exe (LabPeer.cpp) as the other end, started through
// $WINE_RUN from $LAB_PEER_EXE; and libsrtp2's group cipher against the
// Windows one, group_cipher_peer.exe (GroupCipherPeer.cpp) from
// $GROUP_PEER_EXE. scripts/stages/40-windows.sh runs this in a Wine session;
// elsewhere it skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LabTestSupport.h"
#include "lab/GroupCipher.h"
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

// A peer program (lab_peer.exe, or the one $program names) with args, its
// output read line by line.
struct WinePeer {
    FILE* pipe = nullptr;
    explicit WinePeer(const std::string& args, const char* program = "LAB_PEER_EXE") {
        std::string command = "'" + Env("WINE_RUN") + "' '" + Env(program) + "' " + args + " 2>&1";
        pipe = ::popen(command.c_str(), "r");
    }
    // The next line that starts with prefix, without its line end, or "" at
    // the end of the output.
    std::string LineStarting(const std::string& prefix) {
        std::string text;
        for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) {
            if (c != '\n') {
                text += static_cast<char>(c);
                continue;
            }
            while (!text.empty() && text.back() == '\r')
                text.pop_back();  // Windows ends its lines with CR LF
            if (text.rfind(prefix, 0) == 0)
                return text;
            text.clear();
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

std::vector<uint8_t> GroupPacket(uint16_t sequence, int flow) {
    return GroupTestPacket(sequence, flow, 200 + sequence % 700);
}

// One line of group_cipher_peer's file and the answer it must give.
struct GroupLine {
    std::string command;
    std::string answer;
};

// libsrtp2 seals every flow's packets across a rollover and the size packet;
// the Windows code opens them, and seals the same plain packets into the
// same bytes, which libsrtp2 opens. A changed packet, an old share's, a
// replay and plain RTP are refused, and the stream goes on after them.
TEST(GroupCipherWineInterop, LibsrtpAndTheWindowsCodeOpenEachOther) {
    if (Env("WINE_RUN").empty() || Env("GROUP_PEER_EXE").empty())
        GTEST_SKIP() << "run by scripts/stages/40-windows.sh (WINE_RUN, GROUP_PEER_EXE)";
    std::vector<uint8_t> key, oldKey;
    ASSERT_TRUE(NewGroupKey(key) && NewGroupKey(oldKey));
    GroupCipherPtr sender = OpenGroupCipher(key, true), receiver = OpenGroupCipher(key, false);
    GroupCipherPtr oldSender = OpenGroupCipher(oldKey, true);
    ASSERT_TRUE(sender && receiver && oldSender);
    std::vector<GroupLine> lines;
    std::vector<std::vector<uint8_t>> plains;  // what each "seal" line sealed
    for (int flow = 0; flow < kGroupFlows; ++flow) {
        for (uint16_t i = 0; i < 40; ++i) {
            const std::vector<uint8_t> plain = GroupPacket(static_cast<uint16_t>(65520 + i), flow);
            std::vector<uint8_t> sealed = plain;
            ASSERT_TRUE(SealGroupPacket(*sender, flow, sealed));
            const std::string f = std::to_string(flow);
            lines.push_back({"seal " + f + " " + ToHex(plain), "ok " + ToHex(sealed)});
            plains.push_back(plain);
            lines.push_back({"open " + f + " " + ToHex(sealed), "ok " + ToHex(plain)});
        }
    }
    const std::vector<uint8_t> control = FromHex("80cc0003 5eed0001 5654535a 00000500");
    std::vector<uint8_t> sealedControl = control;
    ASSERT_TRUE(SealGroupControl(*sender, sealedControl));
    lines.push_back({"seal-control " + ToHex(control), "ok " + ToHex(sealedControl)});
    lines.push_back({"open-control " + ToHex(sealedControl), "ok " + ToHex(control)});

    std::vector<uint8_t> later = GroupPacket(30, 0), changed, old = GroupPacket(31, 0);
    const std::vector<uint8_t> laterPlain = later;
    ASSERT_TRUE(SealGroupPacket(*sender, 0, later));
    changed = later;
    changed[40] ^= 0x08;
    ASSERT_TRUE(SealGroupPacket(*oldSender, 0, old));
    const std::string first = lines[1].command;  // flow 0's first packet, opened already
    const GroupLine refusals[] = {
        {"open 0 " + ToHex(changed), "refused"},
        {"open 0 " + ToHex(old), "refused"},
        {first, "refused"},
        {"open 0 " + ToHex(GroupPacket(32, 0)), "refused"},
        {"open-control " + ToHex(sealedControl), "refused"},
        {"open 0 " + ToHex(later), "ok " + ToHex(laterPlain)},
    };
    lines.insert(lines.end(), std::begin(refusals), std::end(refusals));

    TempFolder folder;
    const std::string path = folder.path + "/commands.txt";
    std::string text;
    for (const GroupLine& line : lines)
        text += line.command + "\n";
    WriteTextFile(path, text);
    WinePeer peer(ToHex(key) + " '" + WinePath(path) + "'", "GROUP_PEER_EXE");
    size_t sealedLine = 0;
    for (const GroupLine& line : lines) {
        std::string answer = peer.LineStarting("answer: ");
        ASSERT_EQ(answer, "answer: " + line.answer) << line.command.substr(0, 40);
        if (line.command.rfind("seal ", 0) != 0)
            continue;
        // The Windows end's packet, opened by libsrtp2.
        std::vector<uint8_t> packet = FromHex(answer.substr(std::string("answer: ok ").size()));
        const int flow = line.command[5] - '0';
        ASSERT_TRUE(OpenGroupPacket(*receiver, flow, packet));
        EXPECT_EQ(packet, plains[sealedLine++]);
    }
    EXPECT_EQ(peer.Finish(), 0);
}

}  // namespace
