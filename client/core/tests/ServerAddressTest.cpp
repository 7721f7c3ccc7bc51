// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ServerAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "TestSupport.h"
#include "core/ClientState.h"
#include "protocol/Protocol.h"

namespace {

using namespace std::string_literals;

// Accepted is one full dotted IPv4 address on the first line, with blanks around it and a byte
// order mark at the very start if there is one; other text on that line gives an empty result. In
// the third case the blank and both \r before the first \n are trimmed, while a \r between two
// addresses ends no line and spoils the text.
TEST(ServerIpText, FirstLineRules) {
    struct Case {
        // A std::string keeps the NUL of the junk case, which a plain character pointer would cut
        // down to a valid address.
        std::string contents;
        std::string expected;
    } cases[] = {
        {"\xEF\xBB\xBF  192.168.1.20\t\r\n", "192.168.1.20"},
        {"\t \t10.0.0.5", "10.0.0.5"},
        {"10.0.0.5 \r\r\n10.0.0.6\n", "10.0.0.5"},
        {"\n10.0.0.6\n", ""},
        {"\r\n10.0.0.6\n", ""},
        {"", ""},
        {" \t \r\n", ""},
        {"\xEF\xBB\xBF", ""},
        {" \xEF\xBB\xBF"
         "10.0.0.1",
         ""},
        {"server.lan", ""},
        {"localhost", ""},
        {"192.168.1", ""},
        {"192.168.1.20 # teacher", ""},
        {"192.168.1.20;", ""},
        {"256.1.1.1", ""},
        {"10.0.0.1\r10.0.0.2", ""},
        {"192.168.1.20\0junk"s, ""},
        {"::1", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseServerIpText(c.contents), c.expected) << "contents: " << c.contents;
    }
}

TEST(ServerIpFile, ReadFromAFolder) {
    TempDir dir;
    EXPECT_EQ(ReadServerIpFileIn(dir.path), "");  // no file
    // The mark, the blanks and the second line must all fall away, so the file's bytes have to
    // pass the same rules as the cases above.
    WriteWholeFile(dir.path + "server_ip.txt", "\xEF\xBB\xBF  192.168.1.20\t\r\nsecond line\n");
    EXPECT_EQ(ReadServerIpFileIn(dir.path), "192.168.1.20");
}

// The file the waiting screen names: the one opening the program folder's
// server_ip.txt reaches, through the installed link even once the
// administrator's file is gone.
TEST(ServerIpFile, PathFollowsTheInstalledLink) {
    TempDir programDir, etcDir;
    namespace fs = std::filesystem;
    EXPECT_EQ(ServerIpFilePathIn(programDir.path),
              fs::canonical(programDir.path).string() + "/server_ip.txt");
    EXPECT_EQ(ServerIpFilePathIn(""), "server_ip.txt");
    fs::create_symlink(etcDir.path + "server_ip.txt", programDir.path + "server_ip.txt");
    EXPECT_EQ(ServerIpFilePathIn(programDir.path), etcDir.path + "server_ip.txt");
    WriteWholeFile(etcDir.path + "server_ip.txt", "# commented out\n");
    EXPECT_EQ(ServerIpFilePathIn(programDir.path),
              fs::canonical(etcDir.path).string() + "/server_ip.txt");
    EXPECT_EQ(ServerIpFilePath(),
              fs::canonical("/proc/self/exe").parent_path().string() + "/server_ip.txt");
}

TEST(ServerLabel, Text) {
    EXPECT_EQ(ServerLabelText({"10.0.0.5", "자동 탐색"}), "서버 주소: 10.0.0.5 (자동 탐색)");
}

// The whole resolution, run as a program copied beside a server_ip.txt and
// started from another folder that holds a different one. Discovery finds
// nothing here: this test runs in a namespace with only loopback.
TEST(ResolveServerAddress, FileBesideTheProgramElseDefault) {
    PrivateLog log;
    TempDir programDir, otherDir;
    const std::string program = programDir.path + "resolve";
    std::filesystem::copy_file(RESOLVE_HELPER_PATH, program);
    WriteWholeFile(otherDir.path + "server_ip.txt", "10.9.9.9\n");

    std::string output;
    ASSERT_TRUE(RunProgram({program}, otherDir.path, output));
    EXPECT_EQ(output, "127.0.0.1\t기본값\n");

    WriteWholeFile(programDir.path + "server_ip.txt", "\xEF\xBB\xBF  10.1.2.3\t\r\n");
    ASSERT_TRUE(RunProgram({program}, otherDir.path, output));
    EXPECT_EQ(output, "10.1.2.3\tserver_ip.txt\n");

    WriteWholeFile(programDir.path + "server_ip.txt", "10.1.2.3 # teacher\n");
    ASSERT_TRUE(RunProgram({program}, otherDir.path, output));
    EXPECT_EQ(output, "127.0.0.1\t기본값\n");
}

// The installed layout: the program started through a link in another
// folder (/usr/bin/vantrel-client), and server_ip.txt beside the real
// program a link to the administrator's file (/etc/vantrel/server_ip.txt),
// which ships commented out and names a server once its first line does.
TEST(ResolveServerAddress, InstalledLinksAndTheShippedFile) {
    PrivateLog log;
    TempDir programDir, binDir, etcDir;
    const std::string program = programDir.path + "Client";
    std::filesystem::copy_file(RESOLVE_HELPER_PATH, program);
    std::filesystem::create_symlink(program, binDir.path + "vantrel-client");
    std::filesystem::create_symlink(etcDir.path + "server_ip.txt",
                                    programDir.path + "server_ip.txt");
    const std::string shipped = ReadWholeFile(SHIPPED_SERVER_IP_PATH);
    ASSERT_FALSE(shipped.empty());
    struct Case {
        std::string contents;
        std::string expected;
    } cases[] = {
        {shipped, "127.0.0.1\t기본값\n"},
        {"192.168.0.10\n", "192.168.0.10\tserver_ip.txt\n"},  // echo ... | sudo tee
        {"192.168.0.10\n" + shipped.substr(shipped.find('\n') + 1),
         "192.168.0.10\tserver_ip.txt\n"},
        {shipped + "192.168.0.10\n", "127.0.0.1\t기본값\n"},  // only the first line counts
    };
    for (const Case& c : cases) {
        WriteWholeFile(etcDir.path + "server_ip.txt", c.contents);
        std::string output;
        ASSERT_TRUE(RunProgram({binDir.path + "vantrel-client"}, binDir.path, output));
        EXPECT_EQ(output, c.expected) << c.contents;
    }
}

// A stand-in server on loopback: receives probes on an ephemeral port and
// answers the n-th probe with the n-th scripted reply, sent from its own
// loopback address so the client can tell the senders apart.
struct Reply {
    // Goes to inet_pton, so it must be a dotted address whenever bytes is not empty.
    const char* from;  // empty reply: no answer to this probe
    std::string bytes;
};

struct ScriptedResponder {
    int fd = -1;
    uint16_t port = 0;
    std::vector<Reply> script;
    // Every probe is also answered from each of these, in this order, after
    // the scripted reply.
    std::vector<std::string> alsoFrom;
    std::vector<std::string> probes;
    std::atomic<bool> stop{false};
    std::thread thread;

    // also: addresses that answer every probe as well; set before the
    // thread starts, which reads it.
    explicit ScriptedResponder(std::vector<Reply> replies, std::vector<std::string> also = {})
        : script(std::move(replies)), alsoFrom(std::move(also)) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { Run(); });
    }
    ~ScriptedResponder() {
        Finish();
        ::close(fd);
    }
    void Finish() {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    void Run() {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[256];
            sockaddr_in source{};
            socklen_t len = sizeof(source);
            ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr*>(&source), &len);
            if (n < 0)
                continue;
            size_t index = probes.size();
            probes.emplace_back(buffer, static_cast<size_t>(n));
            if (index < script.size() && !script[index].bytes.empty()) {
                SendFrom(script[index], source);
            }
            for (const std::string& from : alsoFrom)
                SendFrom({from.c_str(), kDiscoveryAnswer}, source);
        }
    }
    static void SendFrom(const Reply& reply, const sockaddr_in& to) {
        int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, reply.from, &a.sin_addr);
        ::bind(out, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::sendto(out, reply.bytes.data(), reply.bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        ::close(out);
    }
};

TEST(DiscoverServer, AcceptsOnlyTheExactAnswer) {
    const std::string answer = kDiscoveryAnswer;
    std::string oneOff = answer;
    // Keeps the length and changes one byte, so a check of the size alone would not refuse it.
    oneOff[16] = '3';
    struct Case {
        const char* name;
        std::vector<Reply> script;
        std::string expected;
        size_t probes;
    } cases[] = {
        {"exact answer", {{"127.0.0.2", answer}}, "127.0.0.2", 1},
        {"answer plus a byte", {{"127.0.0.2", answer + "\n"}, {"", ""}}, "", 2},
        {"answer plus a NUL", {{"127.0.0.2", answer + "\0"s}, {"", ""}}, "", 2},
        {"one byte different", {{"127.0.0.2", oneOff}, {"", ""}}, "", 2},
        {"lower case", {{"127.0.0.2", "vantrel_server_v2"}, {"", ""}}, "", 2},
        {"foreign first, then the server",
         {{"127.0.0.2", "hello"}, {"127.0.0.3", answer}},
         "127.0.0.3",
         2},
        {"no answer", {}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetClientStateForTesting();
        ScriptedResponder responder(c.script);
        EXPECT_EQ(DiscoverServerAt("127.0.0.1", responder.port), c.expected);
        responder.Finish();
        ASSERT_EQ(responder.probes.size(), c.probes);
        for (const std::string& probe : responder.probes) {
            EXPECT_EQ(probe, "DISCOVER_VANTREL_V2");  // 19 bytes, no NUL
        }
    }
}

// A locked lab's discovery: every answering address once, in the order they
// came, foreign datagrams left out, and no more than eight, so a flood of
// answers cannot keep the lab's server out of reach.
TEST(DiscoverServers, CollectsEachAnswerOnceUpToEight) {
    ResetClientStateForTesting();
    std::vector<std::string> also = {"127.0.0.2", "127.0.0.3", "127.0.0.2"};
    for (int i = 4; i <= 12; ++i)
        also.push_back("127.0.0." + std::to_string(i));
    ScriptedResponder responder(std::vector<Reply>{{"127.0.0.20", "hello"}}, also);
    std::vector<std::string> expected;
    for (int i = 2; i <= 9; ++i)
        expected.push_back("127.0.0." + std::to_string(i));
    EXPECT_EQ(DiscoverServersAt("127.0.0.1", responder.port), expected);
    responder.Finish();
    EXPECT_EQ(responder.probes.size(), 1u) << "answers came, so no second attempt";

    ScriptedResponder silent(std::vector<Reply>{});
    EXPECT_TRUE(DiscoverServersAt("127.0.0.1", silent.port).empty());
    silent.Finish();
    EXPECT_EQ(silent.probes.size(), 2u);
}

TEST(DiscoverServer, ShutdownStopsBeforeProbing) {
    ResetClientStateForTesting();
    // The script holds a good answer, so an empty result must come from the flag and not from
    // silence.
    clientState.running = false;
    ScriptedResponder responder(std::vector<Reply>{{"127.0.0.2", kDiscoveryAnswer}});
    EXPECT_EQ(DiscoverServerAt("127.0.0.1", responder.port), "");
    responder.Finish();
    EXPECT_TRUE(responder.probes.empty());
    // clientState is shared by the whole process, so the stopped flag must not reach the next
    // test.
    ResetClientStateForTesting();
}

}  // namespace
