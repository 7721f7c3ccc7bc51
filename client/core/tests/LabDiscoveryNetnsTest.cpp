// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery in a locked lab, where an answer proves nothing. Network
// namespaces made by the test: a client machine and a rogue machine on one
// switch (10.214.0.0/24), and the lab's locked server in another subnet
// (10.215.0.0/24) behind a router, so the broadcast reaches only the rogue.
// The lab's server is the real Server with the lab's key.
// The rogue answers the probe and speaks the plain protocol on its TCP port;
// the client tries it, logs it once, and goes on to server_ip.txt's locked
// server, whose handshake it completes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "LabPeerSupport.h"
#include "NetTestSupport.h"
#include "NetnsSupport.h"
#include "RunProgram.h"
#include "TestSupport.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

const std::string kPrefix = "vtlab" + std::to_string(::getpid());
const std::string kSwitch = kPrefix + "sw";
const std::string kClient = kPrefix + "cl";
const std::string kRogue = kPrefix + "rg";
const std::string kRouter = kPrefix + "rt";
const std::string kServer = kPrefix + "sv";

void DeleteNamespaces() {
    DeleteNetworkNamespaces({kClient, kRogue, kRouter, kServer, kSwitch});
}

bool Attach(const std::string& ns, const std::string& port, const char* address) {
    return AttachToSwitch(kSwitch, ns, port, address);
}

bool Forwarding(const std::string& ns) {
    std::string ignored;
    return RunProgram({"/usr/sbin/ip", "netns", "exec", ns, "/bin/sh", "-c",
                       "echo 1 > /proc/sys/net/ipv4/ip_forward"},
                      "", ignored);
}

// The router's eth0 is on the switch; its eth1 is the server's cable.
bool BuildNetwork() {
    for (const std::string& ns : {kClient, kRogue, kRouter, kServer}) {
        if (!RunIp({"netns", "add", ns}))
            return false;
    }
    return RunIp({"-n", kSwitch, "link", "add", "br0", "type", "bridge"}) &&
           RunIp({"-n", kSwitch, "link", "set", "br0", "up"}) &&
           Attach(kClient, "p-client", "10.214.0.2/24") &&
           Attach(kRogue, "p-rogue", "10.214.0.4/24") &&
           Attach(kRouter, "p-router", "10.214.0.1/24") &&
           RunIp({"-n", kRouter, "link", "add", "eth1", "type", "veth", "peer", "name", "eth0",
                  "netns", kServer}) &&
           RunIp({"-n", kRouter, "addr", "add", "10.215.0.1/24", "dev", "eth1"}) &&
           RunIp({"-n", kRouter, "link", "set", "eth1", "up"}) &&
           SetUpMachine(kServer, "10.215.0.3/24") && Forwarding(kRouter) &&
           RunIp({"-n", kClient, "route", "add", "10.215.0.0/24", "via", "10.214.0.1"}) &&
           RunIp({"-n", kServer, "route", "add", "10.214.0.0/24", "via", "10.215.0.1"});
}

// A child process living in namespace ns, running body until it is killed.
template <class Body>
pid_t StartIn(const std::string& ns, Body body) {
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
        ::_exit(127);
    body();
    ::_exit(0);
}

int ListenAny(uint16_t port, int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        return -1;
    if (type == SOCK_STREAM && ::listen(fd, 8) != 0)
        return -1;
    return fd;
}

// Answers every probe at once, and on its TCP port speaks the plain
// protocol, as an open server does; each connection is one line in visits.
void RunRogue(const std::string& visits) {
    int udp = ListenAny(kDiscoveryPort, SOCK_DGRAM), tcp = ListenAny(kTcpPort, SOCK_STREAM);
    if (udp < 0 || tcp < 0)
        return;
    std::thread answerer([udp] {
        for (;;) {
            char probe[128];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            if (::recvfrom(udp, probe, sizeof(probe), 0, reinterpret_cast<sockaddr*>(&from),
                           &length) > 0)
                ::sendto(udp, kDiscoveryAnswer, kDiscoveryAnswerSize, 0,
                         reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    for (;;) {
        int fd = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (std::FILE* out = std::fopen(visits.c_str(), "a")) {
            std::fputs("visit\n", out);
            std::fclose(out);
        }
        WriteFrame(fd, Type(MessageType::ShareIdle), nullptr, 0);
        PeerClosesWithin(fd, std::chrono::seconds(10));
        ::close(fd);
    }
}

// The real Server, locked with the lab's key.
void RunLockedServer(const TestLab& lab) {
    ::execl(SERVER_PATH, SERVER_PATH, "--lab-key", lab.keyPath.c_str(),
            static_cast<char*>(nullptr));
}

struct LockedDiscoveryTest : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(BuildNetwork()) << "could not build the network"; }
    static void TearDownTestSuite() { DeleteNamespaces(); }

    TestLab lab;
    TempDir programDir;
    std::vector<pid_t> children;

    void TearDown() override {
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(LockedDiscoveryTest, ARogueAnswerIsTriedOnceAndTheLockedServerUsed) {
    ASSERT_TRUE(lab.ok) << lab.why;
    const std::string visits = programDir.path + "rogue-visits.txt";
    children.push_back(StartIn(kRogue, [&] { RunRogue(visits); }));
    children.push_back(StartIn(kServer, [&] { RunLockedServer(lab); }));

    const std::string program = programDir.path + "connect";
    std::filesystem::copy_file(LAB_CONNECT_HELPER_PATH, program);
    WriteWholeFile(programDir.path + "server_ip.txt", "10.215.0.3\n");
    ProgramRun run =
        RunProgramFor({"/usr/sbin/ip", "netns", "exec", kClient, program, "60"},
                      {"VANTREL_LAB_KEY=" + lab.keyPath, "XDG_STATE_HOME=" + programDir.path},
                      std::chrono::seconds(90));
    const std::string log = ReadWholeFile(programDir.path + "vantrel/VantrelClient.log");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.err << log;
    EXPECT_EQ(run.out, "서버 주소: 10.215.0.3 (server_ip.txt)\n") << log;
    EXPECT_GE(ReadWholeFile(visits).size(), 1u) << "the rogue's answer was never tried";
    size_t first = log.find("10.214.0.4 answers without the lab's lock");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("10.214.0.4", first + 1), std::string::npos) << "logged more than once";
    EXPECT_NE(log.find("Network: connected to 10.215.0.3"), std::string::npos) << log;
}

}  // namespace

int main(int argc, char** argv) {
    return RunNamespaceTests(argc, argv, kSwitch, "the locked lab's discovery test",
                             {kClient, kRogue, kRouter, kServer, kSwitch});
}
