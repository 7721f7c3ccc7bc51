// SPDX-License-Identifier: GPL-3.0-or-later
// The real Server program on the fixed ports. Run through
// scripts/netns-run.sh: a private network namespace holds the ports, and
// its only interface is loopback, so the banner has no address lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServerProcess.h"
#include "TestSockets.h"
#include "protocol/PeerNames.h"
#include "relay/Discovery.h"
#include "relay/LocalAddresses.h"

namespace {

// The firewall line names every port of the build: the Windows build
// (SERVER_COMMAND) serves no browsers.
std::string Banner() {
    return std::string(
               "========================================================\n"
               "   Vantrel 서버 v2 (H.264 화면 공유 중계)\n"
               "   - TCP 포트: 9520 | UDP 자동탐색 포트: 9521\n") +
           (std::getenv("SERVER_COMMAND")
                ? "   - 방화벽을 사용 중이면 9520/tcp 와 9521/udp 를 열어 주세요.\n"
                : "   - 방화벽을 사용 중이면 9520/tcp, 9521/udp, 9522/tcp 와 9523/tcp 를 열어 "
                  "주세요.\n") +
           "========================================================\n"
           "\n";
}
const char kWaiting[] = "[대기 중] 클라이언트 접속을 기다립니다...\n";
const char kTcpBindFailure[] = "[오류] TCP 포트 바인딩 실패 (이미 서버가 켜져 있는지 확인하세요)\n";
const char kUdpBindFailure[] = "[오류] UDP 탐색 포트 바인딩 실패\n";
const char kBrowserLine[] = "[브라우저] ";  // the certificate line, its fingerprint varies

// The text without the browser viewers' lines (tested in the browser tests).
std::string WithoutBrowserLines(const std::string& text) {
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kBrowserLine, 0) != 0)
            kept += line + "\n";
    }
    if (!text.empty() && text.back() != '\n' && !kept.empty())
        kept.pop_back();
    return kept;
}

// Sets (or, given nullptr, removes) environment variables for the programs
// a test starts, and puts the old values back at the end.
struct ScopedEnvironment {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    explicit ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> changes) {
        for (const auto& [name, value] : changes) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
};

struct Program : ::testing::Test {
    void SetUp() override {
        if (!LocalIPv4Addresses().empty()) {
            GTEST_SKIP() << "uses the fixed ports: run it through scripts/netns-run.sh";
        }
    }
};

TEST_F(Program, BannerAndWaitingLineOnATerminal) {
    ServerProcess server;
    server.Start(true);
    ASSERT_TRUE(server.ReadUntil(kWaiting)) << server.text;
    EXPECT_EQ(WithoutBrowserLines(server.text), Banner() + kWaiting);
    // The Windows build (SERVER_COMMAND) serves no browsers.
    if (!std::getenv("SERVER_COMMAND")) {
        EXPECT_NE(server.text.find("\n[브라우저] HTTPS 인증서 SHA-256: "), std::string::npos)
            << server.text;
    }

    int client = ConnectWhenReady();
    ASSERT_GE(client, 0);
    auto greeting = ReadMessage(client);
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->type, T(MessageType::ShareIdle));
    ASSERT_TRUE(server.ReadUntil("[접속] 127.0.0.1\n")) << server.text;
    ::close(client);
    ASSERT_TRUE(server.ReadUntil("[종료] 127.0.0.1\n")) << server.text;
}

// --help on a terminal and into a pipe: the text of the build's own
// platform (Server.exe under Wine when SERVER_COMMAND is given), its Korean
// intact either way.
TEST_F(Program, HelpDescribesThisBuildOnATerminalAndInAPipe) {
    struct Platform {
        const char* usage;
        std::vector<std::string> present, absent;
    };
    // The state folder the Linux build names, as this run would use it.
    const std::string stateHome = "/tmp/vantrel-help-state";
    ScopedEnvironment environment(
        {{"STATE_DIRECTORY", nullptr}, {"XDG_STATE_HOME", stateHome.c_str()}});
    const std::string state = stateHome + "/vantrel/";
    const Platform platform =
        std::getenv("SERVER_COMMAND")
            ? Platform{"사용법 / usage: Server.exe [--help | --version]\n",
                       {"디버거 출력(DebugView 로 볼 수 있음)",
                        "debugger output (visible with DebugView)", "콘솔 창",
                        "  9520/tcp  화면 전송", "  9521/udp  자동 탐색",
                        "only the Linux build serves browsers", "server.conf beside the program",
                        "               Server.exe [--lab-key FILE | --new-lab-key FILE]\n",
                        "  --lab-key FILE", "  --new-lab-key FILE",
                        "%VANTREL_LAB_KEY%, lab.key beside the program",
                        "  --multicast GROUP[:PORT]\n", "239.0.0.0/8", "UDP PORT, PORT+2, PORT+4",
                        "default 9524", "TTL 1", "IGMP",
                        "\"Multicast: the video comes from the group\""},
                       {"journalctl", "syslog", "system log", "시스템 로그", "vantrel-server",
                        "9522", "9523", "/etc/vantrel", "cert.pem"}}
            : Platform{
                  "사용법 / usage: vantrel-server [--help | --version]\n",
                  {"journalctl -u vantrel-server",
                   "시스템 로그",
                   "  9520/tcp  화면 전송",
                   "  9521/udp  자동 탐색",
                   "  9522/tcp  브라우저로 보기 (HTTP)",
                   "  9523/tcp  브라우저로 보기 (HTTPS)",
                   "only the Linux build serves browsers",
                   "  /etc/vantrel/tls/cert.pem, /etc/vantrel/tls/key.pem\n",
                   "  " + state + "cert.pem, " + state + "key.pem\n",
                   "               vantrel-server [--lab-key FILE | --new-lab-key FILE]\n",
                   "  --lab-key FILE",
                   "  --new-lab-key FILE",
                   "$VANTREL_LAB_KEY, /etc/vantrel/lab.key",
                   "  --config FILE",
                   "/etc/vantrel/server.conf\n",
                   "presenting = anyone | ask | teacher",
                   "  --multicast GROUP[:PORT]\n",
                   "239.0.0.0/8",
                   "UDP PORT, PORT+2, PORT+4",
                   "default 9524",
                   "TTL 1",
                   "IGMP",
                   "\"Multicast: the video comes from the group\""},
                  {"Server.exe", "DebugView", "configuration file: 없음", "no configuration file"}};
    for (bool terminal : {true, false}) {
        ServerProcess server;
        server.options = {"--help"};
        server.Start(terminal);
        ASSERT_EQ(server.WaitExit(), 0) << server.text;
        const std::string& text = server.text;
        const char* where = terminal ? "on a terminal" : "in a pipe";
        EXPECT_EQ(text.rfind("Vantrel 서버 v2 - 실습실 화면 공유 중계 서버\n", 0), 0u)
            << where << ":\n"
            << text;
        EXPECT_NE(text.find(platform.usage), std::string::npos) << where << ":\n" << text;
        for (const std::string& part : platform.present)
            EXPECT_NE(text.find(part), std::string::npos) << where << ": " << part << "\n" << text;
        for (const std::string& part : platform.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << where << ": " << part << "\n" << text;
        EXPECT_NE(text.find("  --help     이 도움말 / this help\n"), std::string::npos) << text;
    }
}

// Two interfaces of a veth pair in this private namespace: the one that is up
// holds two addresses, the one that is down holds a third. Removed again at
// the end so the other tests see a namespace with loopback only.
struct LanInterfaces {
    bool made = false;
    LanInterfaces() {
        // Never on the network of whoever started us: only in a namespace of
        // our own, as scripts/netns-run.sh makes one.
        struct stat mine {
        }, starter{};
        std::string parent = "/proc/" + std::to_string(::getppid()) + "/ns/net";
        if (::stat("/proc/self/ns/net", &mine) != 0 || ::stat(parent.c_str(), &starter) != 0 ||
            mine.st_ino == starter.st_ino) {
            return;
        }
        made = std::system(
                   "/usr/sbin/ip link add vt-up type veth peer name vt-down && "
                   "/usr/sbin/ip addr add 10.213.7.5/24 dev vt-up && "
                   "/usr/sbin/ip addr add 10.213.7.9/24 dev vt-up && "
                   "/usr/sbin/ip addr add 10.213.8.5/24 dev vt-down && "
                   "/usr/sbin/ip link set vt-up up") == 0;
    }
    ~LanInterfaces() {
        if (made)
            std::system("/usr/sbin/ip link del vt-up 2>/dev/null");
    }
};

// The banner names the addresses a lab machine can reach: those of the
// interfaces that are up, in interface order, never loopback.
TEST_F(Program, BannerListsTheAddressesOfInterfacesThatAreUp) {
    LanInterfaces lan;
    if (!lan.made)
        GTEST_SKIP() << "cannot make a veth pair in this namespace";
    ServerProcess server;
    server.Start(true);
    ASSERT_TRUE(server.ReadUntil(kWaiting)) << server.text;
    std::string banner = Banner();
    const std::string lastRule = "========================================================\n\n";
    banner.insert(banner.size() - lastRule.size(),
                  "   - 이 PC의 IP: 10.213.7.5\n"
                  "   - 브라우저로 보기: http://10.213.7.5:9522/  https://10.213.7.5:9523/\n"
                  "   - 이 PC의 IP: 10.213.7.9\n"
                  "   - 브라우저로 보기: http://10.213.7.9:9522/  https://10.213.7.9:9523/\n");
    EXPECT_EQ(WithoutBrowserLines(server.text), banner + kWaiting);
}

TEST_F(Program, RedirectedOutputStaysEmpty) {
    ServerProcess server;
    server.Start(false);
    int client = ConnectWhenReady();
    ASSERT_GE(client, 0);
    ASSERT_TRUE(ReadMessage(client));
    ::close(client);
    // By now the banner, the waiting line and the connect line were all
    // written, had they gone to stdout.
    server.ReadSome(200);
    server.Kill();
    while (server.ReadSome(100)) {
    }
    EXPECT_EQ(server.text, "");
}

// The diagnostic channel of a redirected Server is syslog. To read it, a
// helper child takes a private mount namespace with a fresh /dev, binds its
// own /dev/log there and starts the Server below it, with stdout in a pipe.
// It relays each syslog datagram as one line to report, and "STDOUT" if the
// Server wrote anything to its output. When control is closed it kills and
// reaps the Server before it ends, so the fixed ports are free once the
// helper is. Exits 77 where this is not permitted.
[[noreturn]] void RunUnderPrivateSyslog(int report, int control) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
        ::_exit(77);
    }
    int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        ::_exit(77);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        ::_exit(1);
    pid_t server = ::fork();
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::execl(SERVER_BINARY, SERVER_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    for (;;) {
        pollfd p[3] = {{log, POLLIN, 0}, {out[0], POLLIN, 0}, {control, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0)
            continue;
        if (p[2].revents != 0) {
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
            ::_exit(0);
        }
        char buffer[2048];
        if (p[0].revents & POLLIN) {
            ssize_t n = ::recv(log, buffer, sizeof(buffer) - 1, 0);
            if (n > 0) {
                buffer[n++] = '\n';
                (void)!::write(report, buffer, static_cast<size_t>(n));
            }
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            if (::read(out[0], buffer, sizeof(buffer)) > 0)
                (void)!::write(report, "STDOUT\n", 7);
            else
                p[1].fd = -1;
        }
    }
}

TEST_F(Program, RedirectedOutputGoesToSyslogLineByLine) {
    const std::string waiting(kWaiting, std::strlen(kWaiting) - 1);
    int report[2], control[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ServerProcess helper;
    helper.pid = ::fork();
    if (helper.pid == 0) {
        ::close(report[0]);
        ::close(control[1]);
        RunUnderPrivateSyslog(report[1], control[0]);
    }
    ASSERT_GT(helper.pid, 0);
    ::close(report[1]);
    ::close(control[0]);
    helper.output = report[0];
    bool ready = helper.ReadUntil(waiting);
    ::close(control[1]);
    int helperExit = helper.WaitExit();
    if (!ready && helperExit == 77)
        GTEST_SKIP() << "no private mount namespace here; the syslog channel was not checked";
    ASSERT_TRUE(ready) << helper.text;
    EXPECT_EQ(helperExit, 0) << "the helper ends the Server and itself";

    // Each datagram: "<14>" (user facility, info), a time stamp, "Server: ",
    // then one console line without its line break; blank lines are left out.
    std::vector<std::string> lines;
    std::istringstream in(helper.text);
    for (std::string datagram; std::getline(in, datagram);) {
        ASSERT_NE(datagram, "STDOUT") << "redirected output must stay empty";
        EXPECT_EQ(datagram.rfind("<14>", 0), 0u) << datagram;
        size_t text = datagram.find(" Server: ");
        ASSERT_NE(text, std::string::npos) << datagram;
        if (datagram.compare(text + 9, std::strlen(kBrowserLine), kBrowserLine) != 0)
            lines.push_back(datagram.substr(text + 9));
    }
    std::vector<std::string> expected;
    std::istringstream banner(Banner() + kWaiting);
    for (std::string line; std::getline(banner, line);) {
        if (!line.empty())
            expected.push_back(line);
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(Program, SecondInstancePrintsTheBindFailureAndExits1) {
    ServerProcess first;
    first.Start(false);
    int client = ConnectWhenReady();
    ASSERT_GE(client, 0);
    ::close(client);

    ServerProcess second;
    second.Start(true);
    EXPECT_EQ(second.WaitExit(), 1);
    const std::string& text = second.text;
    EXPECT_EQ(text.rfind(Banner(), 0), 0u) << text;
    EXPECT_NE(text.find(kTcpBindFailure), std::string::npos) << text;
    EXPECT_EQ(text.find(kWaiting), std::string::npos) << text;
    // The discovery thread's line is printed whole when the process lives
    // long enough to print it.
    std::string rest = text.substr(Banner().size());
    EXPECT_TRUE(rest == kTcpBindFailure || rest == std::string(kUdpBindFailure) + kTcpBindFailure ||
                rest == std::string(kTcpBindFailure) + kUdpBindFailure)
        << text;
}

TEST_F(Program, AnswersProbesOnTheDiscoveryPort) {
    ServerProcess server;
    server.Start(false);
    int ready = ConnectWhenReady();
    ASSERT_GE(ready, 0);
    ::close(ready);

    int probe = CreateDiscoverySocket();
    ASSERT_TRUE(BindDiscoverySocket(probe, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // The responder thread may still be starting when TCP is ready.
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
        ::sendto(probe, kDiscoveryProbe, kDiscoveryProbeSize, 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof(to));
        if (WaitReadable(probe, std::chrono::milliseconds(200))) {
            char buffer[64];
            ssize_t n = ::recv(probe, buffer, sizeof(buffer), 0);
            if (n > 0)
                answer.assign(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(answer, "VANTREL_SERVER_V2");
    ::close(probe);
}

TEST_F(Program, TakenDiscoveryPortIsReportedAndTcpStillServes) {
    int holder = CreateDiscoverySocket();
    ASSERT_TRUE(BindDiscoverySocket(holder, kDiscoveryPort));
    ServerProcess server;
    server.Start(true);
    ASSERT_TRUE(server.ReadUntil(kUdpBindFailure)) << server.text;
    ASSERT_TRUE(server.ReadUntil(kWaiting)) << server.text;
    int client = ConnectWhenReady();
    ASSERT_GE(client, 0);
    auto greeting = ReadMessage(client);
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->type, T(MessageType::ShareIdle));
    ::close(client);
    ::close(holder);
}

// A presenter's video reaches every viewer byte for byte and in order.
TEST_F(Program, PresenterVideoIsRelayedExactlyToTwoViewers) {
    ServerProcess server;
    server.Start(false);
    int presenter = ConnectWhenReady();
    ASSERT_GE(presenter, 0);
    int viewers[2] = {ConnectLoopback(kTcpPort), ConnectLoopback(kTcpPort)};
    ASSERT_GE(viewers[0], 0);
    ASSERT_GE(viewers[1], 0);
    for (int fd : {presenter, viewers[0], viewers[1]}) {
        auto greeting = ReadMessage(fd);
        ASSERT_TRUE(greeting);
        EXPECT_EQ(greeting->type, T(MessageType::ShareIdle));
    }
    ASSERT_TRUE(SendMessage(presenter, MessageType::ShareRequest));
    auto granted = ReadMessage(presenter);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->type, T(MessageType::ShareGranted));
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t i = 0; i < 20; ++i) {
        sent.push_back(VideoPayload(i % 10 == 0, i, 1000 + 7919 * i));
        ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, sent.back()));
    }
    for (int fd : viewers) {
        auto active = ReadMessage(fd);
        ASSERT_TRUE(active);
        EXPECT_EQ(active->type, T(MessageType::ShareActive));
        for (const auto& expected : sent) {
            auto video = ReadMessage(fd);
            ASSERT_TRUE(video);
            EXPECT_EQ(video->type, T(MessageType::VideoData));
            EXPECT_TRUE(video->payload == expected) << "sequence " << VideoSequence(expected);
        }
        ::close(fd);
    }
    ::close(presenter);
}

// The next message of any type; PresenterInfo decoded into its label ("" for
// nobody, else the label a window shows).
std::string NextPresenterLabel(int fd) {
    auto message = ReadAnyMessage(fd);
    if (!message || message->type != T(MessageType::PresenterInfo))
        return "<no PresenterInfo>";
    PresenterNames presenter;
    bool present = false;
    if (!UnpackPresenterInfo(message->payload.data(), message->payload.size(), presenter, present))
        return "<broken>";
    return present ? PeerLabel(presenter.names, presenter.address) : "";
}

// A client that names itself, and one of the protocol before names that
// never does: the console names the first, every session is told who
// presents, the nameless one by its address.
TEST_F(Program, NamesReachTheConsoleAndEveryViewerAndNamelessClientsStillWork) {
    ServerProcess server;
    server.Start(true);
    int named = ConnectWhenReady("127.0.0.1");
    ASSERT_GE(named, 0);
    ASSERT_TRUE(SendMessage(named, MessageType::ClientHello, PackClientHello({"PC-01", "김선생"})));
    ASSERT_TRUE(server.ReadUntil("[접속] 127.0.0.1\n")) << server.text;
    ASSERT_TRUE(server.ReadUntil("[이름] 127.0.0.1 - 김선생 (PC-01)\n")) << server.text;
    int old = ConnectLoopback(kTcpPort, "127.0.0.2");
    ASSERT_GE(old, 0);
    for (int fd : {named, old}) {
        auto greeting = ReadAnyMessage(fd);
        ASSERT_TRUE(greeting);
        EXPECT_EQ(greeting->type, T(MessageType::ShareIdle));
        EXPECT_EQ(NextPresenterLabel(fd), "");
    }

    ASSERT_TRUE(SendMessage(named, MessageType::ShareRequest));
    auto active = ReadAnyMessage(old);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->type, T(MessageType::ShareActive));
    EXPECT_EQ(NextPresenterLabel(old), "김선생 (PC-01)");
    ASSERT_TRUE(SendMessage(named, MessageType::ShareStop));
    auto idle = ReadMessage(old);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->type, T(MessageType::ShareIdle));

    // The nameless client presents like any other; it is named by address.
    ASSERT_TRUE(SendMessage(old, MessageType::ShareRequest));
    auto granted = ReadMessage(old);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->type, T(MessageType::ShareGranted));
    ASSERT_TRUE(SendMessage(old, MessageType::VideoData, VideoPayload(true, 1)));
    bool sawLabel = false, sawVideo = false;
    while (!(sawLabel && sawVideo)) {
        auto message = ReadAnyMessage(named);
        ASSERT_TRUE(message) << "label " << sawLabel << " video " << sawVideo;
        if (message->type == T(MessageType::PresenterInfo)) {
            PresenterNames presenter;
            bool present = false;
            ASSERT_TRUE(UnpackPresenterInfo(message->payload.data(), message->payload.size(),
                                            presenter, present));
            // Its own share's notes came first; the last one names the other.
            sawLabel = present && PeerLabel(presenter.names, presenter.address) == "127.0.0.2";
        }
        sawVideo = sawVideo || message->type == T(MessageType::VideoData);
    }
    EXPECT_EQ(server.text.find("[이름] 127.0.0.2"), std::string::npos) << server.text;
    ::close(old);
    ::close(named);
}

}  // namespace
