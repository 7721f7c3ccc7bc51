// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery across a real broadcast: network namespaces made by the test, a
// switch (a bridge) joining a client machine and a server machine, with
// addresses only inside them (10.213.0.0/24); and two machines joined by one
// cable (a veth pair, 10.77.0.0/24) with no gateway. The real Server answers
// in one namespace; the resolution runs in the other from a program copy
// beside a server_ip.txt that names a different address.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "NetnsSupport.h"
#include "RunProgram.h"
#include "TestSupport.h"
#include "core/ClientLog.h"

namespace {

const std::string kPrefix = "vtcore" + std::to_string(::getpid());
const std::string kSwitch = kPrefix + "sw";
const std::string kClient = kPrefix + "cl";
const std::string kServer = kPrefix + "sv";
const char kClientAddress[] = "10.213.0.2/24";
const char kServerAddress[] = "10.213.0.3/24";
// The lab without a gateway.
const std::string kBareServer = kPrefix + "bs";
const std::string kBareClient = kPrefix + "bc";
const char kBareServerAddress[] = "10.77.0.1/24";
const char kBareClientAddress[] = "10.77.0.2/24";

void DeleteNamespaces() {
    DeleteNetworkNamespaces({kClient, kServer, kSwitch, kBareClient, kBareServer});
}

bool Attach(const std::string& ns, const std::string& port, const char* address) {
    return AttachToSwitch(kSwitch, ns, port, address);
}

bool BuildNetwork() {
    return RunIp({"netns", "add", kServer}) && RunIp({"netns", "add", kClient}) &&
           RunIp({"-n", kSwitch, "link", "add", "br0", "type", "bridge"}) &&
           RunIp({"-n", kSwitch, "link", "set", "br0", "up"}) &&
           Attach(kClient, "p-client", kClientAddress) &&
           Attach(kServer, "p-server", kServerAddress);
}

// Two machines on one cable, no default route on either.
bool BuildNetworkWithoutGateway() {
    return RunIp({"netns", "add", kBareServer}) && RunIp({"netns", "add", kBareClient}) &&
           RunIp({"-n", kBareServer, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0",
                  "netns", kBareClient}) &&
           SetUpMachine(kBareServer, kBareServerAddress, false) &&
           SetUpMachine(kBareClient, kBareClientAddress, false);
}

pid_t StartServerIn(const std::string& ns, const std::string& console) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::FILE* out = std::freopen(console.c_str(), "w", stdout);
        (void)out;
        ::execl("/usr/sbin/ip", "ip", "netns", "exec", ns.c_str(), SERVER_PATH,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

struct DiscoveryAcrossNamespaces : ::testing::Test {
    static void SetUpTestSuite() {
        ASSERT_TRUE(BuildNetwork()) << "could not build the network";
        ASSERT_TRUE(BuildNetworkWithoutGateway()) << "could not build the network";
    }
    static void TearDownTestSuite() { DeleteNamespaces(); }

    PrivateLog log;  // the resolving program's log
    TempDir programDir;
    std::string program;

    void SetUp() override {
        program = programDir.path + "resolve";
        std::filesystem::copy_file(RESOLVE_HELPER_PATH, program);
        WriteWholeFile(programDir.path + "server_ip.txt", "10.213.0.99\n");
    }
    std::string ResolveIn(const std::string& ns) {
        std::string output;
        EXPECT_TRUE(RunProgram({"/usr/sbin/ip", "netns", "exec", ns, program}, "", output));
        return output;
    }
    // Starts the real Server in serverNs and resolves in clientNs until the
    // result is expected (the server needs a moment to bind its discovery
    // port) or a generous deadline passes; stops the server again and
    // returns the last result.
    std::string ResolveWhileServing(const std::string& serverNs, const std::string& clientNs,
                                    const std::string& expected) {
        pid_t server = StartServerIn(serverNs, programDir.path + "console.txt");
        if (server <= 0)
            return "(the server could not be started)";
        std::string result;
        WaitUntil(
            [&] {
                result = ResolveIn(clientNs);
                return result == expected;
            },
            std::chrono::seconds(30));
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        return result;
    }
};

const std::string kFromFile = "10.213.0.99\tserver_ip.txt\n";

TEST_F(DiscoveryAcrossNamespaces, AnsweringServerBeatsTheFile) {
    const std::string discovered = "10.213.0.3\t자동 탐색\n";
    EXPECT_EQ(ResolveWhileServing(kServer, kClient, discovered), discovered);
    // With nobody answering, the file is next.
    EXPECT_EQ(ResolveIn(kClient), kFromFile);
}

// Without a default route the limited broadcast cannot be sent; the
// subnet's broadcast still reaches the server, and the failed send is logged
// once, not at each of the two attempts.
TEST_F(DiscoveryAcrossNamespaces, WithoutAGatewayTheSubnetBroadcastFindsTheServer) {
    const std::string discovered = "10.77.0.1\t자동 탐색\n";
    EXPECT_EQ(ResolveWhileServing(kBareServer, kBareClient, discovered), discovered);

    std::filesystem::remove(ClientLogPath());
    EXPECT_EQ(ResolveIn(kBareClient), kFromFile);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{
                  "Network: discovery probe to 255.255.255.255 failed: Network is unreachable"});
}

}  // namespace

int main(int argc, char** argv) {
    return RunNamespaceTests(argc, argv, kSwitch, "the discovery test across namespaces",
                             {kClient, kServer, kSwitch, kBareClient, kBareServer});
}
