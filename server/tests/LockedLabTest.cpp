// SPDX-License-Identifier: GPL-3.0-or-later
// The real Server as a locked lab's server (--lab-key), and as an open one
// met by a locked lab's client. Run through scripts/netns-run.sh: the fixed
// ports, many 127.x.y.z source addresses and a packet capture of loopback,
// all in a private network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LabClientSupport.h"
#include "LabTestSupport.h"
#include "ServerProcess.h"
#include "TestSockets.h"
#include "relay/LocalAddresses.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const char kWaiting[] = "[대기 중] 클라이언트 접속을 기다립니다...\n";

std::string Refusal(const std::string& peer, const std::string& what) {
    return "[거부] " + peer + " - " + what + "\n";
}
const char kWithoutKey[] = "실습실 키 없이 접속 시도";
const char kWrongKey[] = "실습실 키가 맞지 않음";

bool InPrivateNamespace() {
    return LocalIPv4Addresses().empty();
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Reads and throws away what arrives until the peer closes; the bytes seen.
size_t BytesUntilClosed(int fd, milliseconds timeout = kGenerous) {
    size_t total = 0;
    auto deadline = Clock::now() + timeout;
    uint8_t scratch[4096];
    while (Clock::now() < deadline) {
        if (!WaitReadable(fd, milliseconds(100)))
            continue;
        long n = RecvQueued(fd, scratch, sizeof(scratch));
        if (n == kRecvWouldBlock)
            continue;
        if (n <= 0)
            return total;
        total += static_cast<size_t>(n);
    }
    ADD_FAILURE() << "not closed in time";
    return total;
}

// The secret's hex digits as the key file holds them.
std::string SecretHex(const std::string& keyPath) {
    std::string text = FileText(keyPath);
    size_t at = text.find("secret ");
    return at == std::string::npos ? std::string() : text.substr(at + 7, 64);
}

struct LockedServer : ::testing::Test {
    TestLab lab;
    const LabKey* key = &lab.key;
    ServerProcess server;

    void SetUp() override {
        if (!InPrivateNamespace())
            GTEST_SKIP() << "uses the fixed ports: run it through scripts/netns-run.sh";
        RaiseDescriptorLimit();  // this process holds the flood's client ends
        // As the programs do (StartSockets): a channel's goodbye to a socket
        // already shut down must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(lab.ok) << lab.why;
    }
    std::string KeyPath() const { return lab.keyPath; }
    std::string File(const std::string& name) const { return lab.folder.path + "/" + name; }
    void StartServer() {
        server.options = {"--lab-key", KeyPath()};
        server.Start(true);
        ASSERT_TRUE(server.ReadUntil(kWaiting)) << server.text;
    }
    // A key holder's greeted connection.
    LabClient Greeted(const char* source) {
        LabClient client = ConnectLab(*key, source);
        EXPECT_EQ(client.end, LabHandshakeEnd::Done) << source;
        if (client.end == LabHandshakeEnd::Done) {
            auto greeting = ReadMessage(client.link());
            EXPECT_TRUE(greeting && greeting->type == T(MessageType::ShareIdle)) << source;
        }
        return client;
    }
};

TEST_F(LockedServer, BannerSaysTheLabIsLockedAndNamesTheKeyButNoSecret) {
    StartServer();
    EXPECT_NE(server.text.find("   - 실습실 키: 잠금 (" + KeyPath() + ")\n"), std::string::npos)
        << server.text;
    EXPECT_EQ(server.text.find(SecretHex(KeyPath())), std::string::npos);
}

// tcpdump on loopback into a pcap file, until Stop.
struct Capture {
    pid_t pid = -1;
    std::string file;
    bool Start(const std::string& path) {
        file = path;
        std::string log = path + ".log";
        pid = ::fork();
        if (pid == 0) {
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            // A large buffer, so that no packet of the session is dropped.
            ::execl("/usr/bin/tcpdump", "tcpdump", "-i", "lo", "-U", "-B", "65536", "-s", "0", "-w",
                    path.c_str(), "tcp port 9520", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // tcpdump says so once it listens.
        return pid > 0 && Eventually([&] {
                   return FileText(log).find("listening on lo") != std::string::npos;
               });
    }
    void Stop() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGINT);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Capture() { Stop(); }
};

bool Contains(const std::string& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// A picture payload whose body holds H.264 start codes and a pattern no
// encryption would leave standing.
std::vector<uint8_t> PicturePayload(size_t size) {
    std::vector<uint8_t> payload = VideoPayload(true, 4242, size);
    const std::string pattern = "PICTURE-PATTERN-7f3a9c";
    for (size_t at = kVideoHeaderSize + 4; at + 4 + pattern.size() < payload.size();
         at += 4 + pattern.size()) {
        const uint8_t startCode[] = {0, 0, 0, 1};
        std::memcpy(&payload[at], startCode, 4);
        std::memcpy(&payload[at + 4], pattern.data(), pattern.size());
    }
    return payload;
}

// The browser port of a locked lab: the code is made and printed at start,
// and the plain port sends every browser to HTTPS.
TEST_F(LockedServer, BrowsersAreSentToHttpsAndTheViewingCodeIsPrinted) {
    StartServer();
    EXPECT_TRUE(server.ReadUntil("[브라우저] 보기 코드: ")) << server.text;
    int fd = ConnectLoopback(kHttpViewerPort);
    ASSERT_GE(fd, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: lab-server\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    while (WaitReadable(fd, kGenerous)) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << answer;
    EXPECT_NE(answer.find("https://lab-server:9523/"), std::string::npos) << answer;
}

TEST_F(LockedServer, KeyHoldersPassVideoAndTheWireCarriesNoneOfTheProtocol) {
    if (::access("/usr/bin/tcpdump", X_OK) != 0)
        GTEST_SKIP() << "tcpdump is not installed (scripts/packages.d/lab.txt)";
    StartServer();
    Capture capture;
    ASSERT_TRUE(capture.Start(File("session.pcap")));

    LabClient presenter = Greeted("127.0.0.2");
    ASSERT_TRUE(presenter.channel);
    ASSERT_TRUE(SendMessage(presenter.link(), MessageType::ShareRequest));
    auto granted = ReadMessage(presenter.link());
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->type, T(MessageType::ShareGranted));
    LabClient viewer = ConnectLab(*key, "127.0.0.3");
    ASSERT_EQ(viewer.end, LabHandshakeEnd::Done);
    auto active = ReadMessage(viewer.link());
    ASSERT_TRUE(active);
    EXPECT_EQ(active->type, T(MessageType::ShareActive));
    const auto picture = PicturePayload(300'000);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SendMessage(presenter.link(), MessageType::VideoData, picture));
        auto video = ReadMessage(viewer.link());
        ASSERT_TRUE(video);
        EXPECT_EQ(video->type, T(MessageType::VideoData));
        EXPECT_TRUE(video->payload == picture) << "picture " << i;
    }
    ASSERT_TRUE(SendMessage(presenter.link(), MessageType::ShareStop));
    auto idle = ReadMessage(viewer.link());
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->type, T(MessageType::ShareIdle));
    // The sessions end as plain ones do when their clients go.
    ::shutdown(viewer.fd, SHUT_RDWR);
    ::shutdown(presenter.fd, SHUT_RDWR);
    EXPECT_TRUE(server.ReadUntil("[종료] 127.0.0.3\n")) << server.text;
    EXPECT_TRUE(server.ReadUntil("[종료] 127.0.0.2\n")) << server.text;
    // Both directions of three pictures went by; tcpdump writes what it
    // took in a while after.
    EXPECT_TRUE(Eventually([&] { return FileText(capture.file).size() > 6 * picture.size(); }))
        << FileText(capture.file + ".log");
    capture.Stop();

    const std::string wire = FileText(capture.file);
    EXPECT_GT(wire.size(), 6 * picture.size()) << "the capture holds the session";
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, T(MessageType::VideoData), 0}, header);
    const std::vector<uint8_t> magicOnWire(header, header + 4);
    const std::vector<uint8_t> magicText = {'V', 'T', 'R', '2'};
    const std::vector<uint8_t> startCode = {0, 0, 0, 1, 'P', 'I', 'C'};
    const std::string pattern = "PICTURE-PATTERN-7f3a9c";
    EXPECT_FALSE(Contains(wire, magicOnWire)) << "the frame magic as the wire carries it";
    EXPECT_FALSE(Contains(wire, magicText));
    EXPECT_FALSE(Contains(wire, startCode)) << "an H.264 start code of the picture";
    EXPECT_EQ(wire.find(pattern), std::string::npos) << "the picture's own bytes";
    EXPECT_EQ(wire.find(pattern.substr(0, 8)), std::string::npos);
}

// A TLS client of no lab: it accepts any certificate and, after TLS, reads
// the challenge and answers it with answer (nothing: it stays silent).
struct PlainTlsClient {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    int fd = -1;
    ~PlainTlsClient() {
        if (ssl != nullptr)
            SSL_free(ssl);
        SSL_CTX_free(context);
        if (fd >= 0)
            ::close(fd);
    }
    bool Connect(const char* source) {
        fd = ConnectLoopback(kTcpPort, source);
        if (fd < 0 || context == nullptr)
            return false;
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    // Decrypted bytes until the server closes.
    std::vector<uint8_t> ReadUntilClosed() {
        std::vector<uint8_t> got;
        uint8_t buffer[256];
        for (;;) {
            int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n <= 0)
                return got;
            got.insert(got.end(), buffer, buffer + n);
        }
    }
};

// Connections that do not hold this lab's key: each gets nothing of the
// stream protocol, is closed, and leaves its line on the console.
TEST_F(LockedServer, ClientsWithoutTheKeyGetNothingAndAreClosedWithTheirLines) {
    StartServer();
    // The plain protocol: its first message, then nothing ever comes back.
    int plain = ConnectLoopback(kTcpPort, "127.0.0.2");
    ASSERT_GE(plain, 0);
    ASSERT_TRUE(SendMessage(plain, MessageType::ShareRequest));
    EXPECT_EQ(BytesUntilClosed(plain), 0u);
    ::close(plain);
    ASSERT_TRUE(server.ReadUntil(Refusal("127.0.0.2", kWithoutKey))) << server.text;

    // Silence until the handshake's time is over.
    int silent = ConnectLoopback(kTcpPort, "127.0.0.3");
    ASSERT_GE(silent, 0);
    auto start = Clock::now();
    EXPECT_EQ(BytesUntilClosed(silent), 0u);
    EXPECT_GE(Clock::now() - start, milliseconds(4000)) << "the handshake's time is 5 s";
    ::close(silent);
    ASSERT_TRUE(server.ReadUntil(Refusal("127.0.0.3", kWithoutKey))) << server.text;

    // Another lab's key: its client does not take this server's certificate.
    TestLab other;
    ASSERT_TRUE(other.ok) << other.why;
    {
        LabClient stranger = ConnectLab(other.key, "127.0.0.4");
        EXPECT_EQ(stranger.end, LabHandshakeEnd::WrongKey);
        EXPECT_FALSE(stranger.channel);
    }
    // The server sees only a TLS handshake its client broke off.
    ASSERT_TRUE(server.ReadUntil(Refusal("127.0.0.4", kWithoutKey))) << server.text;

    // TLS without the proof: the challenge comes, nothing after it.
    {
        PlainTlsClient tls;
        ASSERT_TRUE(tls.Connect("127.0.0.5"));
        auto got = tls.ReadUntilClosed();
        EXPECT_LE(got.size(), 32u) << "the challenge at most";
    }
    ASSERT_TRUE(server.ReadUntil(Refusal("127.0.0.5", kWithoutKey))) << server.text;

    // TLS with a wrong proof: refused, and no message of the protocol.
    {
        PlainTlsClient tls;
        ASSERT_TRUE(tls.Connect("127.0.0.6"));
        uint8_t challenge[32];
        ASSERT_EQ(SSL_read(tls.ssl, challenge, sizeof(challenge)), 32);
        uint8_t proof[32] = {};
        ASSERT_EQ(SSL_write(tls.ssl, proof, sizeof(proof)), 32);
        auto got = tls.ReadUntilClosed();
        EXPECT_LE(got.size(), 1u) << "the refusal's one byte at most";
        if (!got.empty()) {
            EXPECT_NE(got[0], 1) << "never the welcome";
        }
    }
    ASSERT_TRUE(server.ReadUntil(Refusal("127.0.0.6", kWrongKey))) << server.text;

    // A key holder is served all the while, and nobody's line has a secret.
    Greeted("127.0.0.7");
    EXPECT_EQ(server.text.find("[접속] 127.0.0.2"), std::string::npos) << "never a session";
    EXPECT_EQ(server.text.find(SecretHex(KeyPath())), std::string::npos);
}

// The session limits hold for key holders as for the open lab, counted only
// once a handshake is through.
TEST_F(LockedServer, SixtyFifthKeyHolderOfOneAddressIsRefusedAfterItsHandshake) {
    StartServer();
    std::vector<LabClient> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(Greeted("127.0.0.10"));
        ASSERT_TRUE(held.back().channel) << i;
    }
    LabClient refused = ConnectLab(*key, "127.0.0.10");
    EXPECT_EQ(refused.end, LabHandshakeEnd::Done);
    EXPECT_FALSE(ReadMessage(refused.link(), milliseconds(3000))) << "no greeting";
    ASSERT_TRUE(server.ReadUntil("[거부] 127.0.0.10 - 한 주소의 동시 접속 수(64) 초과\n"))
        << server.text;
    ::shutdown(held.front().fd, SHUT_RDWR);
    ASSERT_TRUE(server.ReadUntil("[종료] 127.0.0.10\n"));
    EXPECT_TRUE(Eventually([&] {
        LabClient again = ConnectLab(*key, "127.0.0.10");
        return again.channel && ReadMessage(again.link(), milliseconds(2000));
    }));
}

TEST_F(LockedServer, RefusalsOfOneAddressMakeOneLineAMinute) {
    StartServer();
    for (int i = 0; i < 5; ++i) {
        int plain = ConnectLoopback(kTcpPort, "127.0.0.8");
        ASSERT_GE(plain, 0);
        ASSERT_TRUE(SendMessage(plain, MessageType::ShareRequest));
        EXPECT_EQ(BytesUntilClosed(plain), 0u);
        ::close(plain);
    }
    const std::string line = Refusal("127.0.0.8", kWithoutKey);
    ASSERT_TRUE(server.ReadUntil(line));
    Greeted("127.0.0.9");  // whatever the server printed before is out now
    server.ReadSome(200);
    size_t first = server.text.find(line);
    EXPECT_EQ(server.text.find(line, first + 1), std::string::npos) << server.text;
}

// 127.20.1.<host>: one of the flood's addresses.
std::string FloodAddress(int i, int addresses) {
    return "127.20.1." + std::to_string(1 + i % addresses);
}

// The first bytes of a ClientHello: a record header that promises 512 bytes
// and the start of the handshake message, and then nothing.
const std::vector<uint8_t> kHalfHello = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00,
                                         0x01, 0xfc, 0x03, 0x03, 0x11, 0x22, 0x33};

// Milliseconds from a key holder's connect to its greeting, or -1.
long GreetingMs(const LabKey& key) {
    auto start = Clock::now();
    LabClient client = ConnectLab(key, "127.0.0.1", 5000);
    if (client.end != LabHandshakeEnd::Done)
        return -1;
    auto greeting = ReadMessage(client.link(), milliseconds(5000));
    if (!greeting || greeting->type != T(MessageType::ShareIdle))
        return -1;
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

int ThreadsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's build starts each thread many times slower: the greeting
// must still come, well within the handshake's 5 s.
constexpr long kGreetingBoundMs = 4000;
#else
constexpr long kGreetingBoundMs = 1000;
#endif

struct FloodCase {
    const char* name;
    std::optional<rlimit> descriptors;  // the server's, when not its own
    int connections;
    int addresses;   // the flood's, fewer than the gate's places at their most
    int maxThreads;  // the gate's places and a margin for the sessions and the rest
};

class HandshakeFlood : public LockedServer, public ::testing::WithParamInterface<FloodCase> {};

// Connections from many addresses that never finish a handshake (half
// silent, half stopping inside a ClientHello) hold the gate's places in
// turn; a key holder is still greeted within a second, during the flood and
// after it, and the server's threads stay within the gate's bound. With few
// descriptors the gate takes fewer places, so accepting never stops. (A key
// holder's one connection is safe while the flood's addresses hold more each;
// with as many flooding addresses as places, all hold one and the oldest
// goes first.)
TEST_P(HandshakeFlood, DoesNotKeepAKeyHolderOut) {
    const FloodCase& c = GetParam();
    server.descriptors = c.descriptors;
    StartServer();
    std::atomic<int> made{0};
    std::vector<int> held;
    held.reserve(static_cast<size_t>(c.connections));
    std::thread flood([&] {
        for (int i = 0; i < c.connections; ++i) {
            int fd = ConnectLoopback(kTcpPort, FloodAddress(i, c.addresses).c_str());
            if (fd < 0)
                continue;
            if (i % 2 == 1)
                (void)::send(fd, kHalfHello.data(), kHalfHello.size(), MSG_NOSIGNAL);
            held.push_back(fd);
            made = i + 1;
        }
    });
    std::vector<long> during;
    for (int at : {c.connections / 5, c.connections / 2, c.connections * 4 / 5}) {
        while (made < at)
            std::this_thread::sleep_for(milliseconds(1));
        during.push_back(GreetingMs(*key));
    }
    flood.join();
    long after = GreetingMs(*key);
    int threads = ThreadsOf(server.pid);
    for (int fd : held)
        ::close(fd);
    std::printf(
        "greeted during the flood in %ld, %ld, %ld ms, after it in %ld ms; %zu flood "
        "connections made; the server's threads: %d\n",
        during[0], during[1], during[2], after, held.size(), threads);
    EXPECT_GE(held.size(), static_cast<size_t>(c.connections * 9 / 10));
    for (long ms : during) {
        EXPECT_GE(ms, 0) << "greeted during the flood";
        EXPECT_LT(ms, kGreetingBoundMs) << "within a second during the flood";
    }
    EXPECT_GE(after, 0);
    EXPECT_LT(after, kGreetingBoundMs) << "within a second after the flood";
    EXPECT_LE(threads, c.maxThreads) << "the gate's places bound the handshakes' threads";
}

INSTANTIATE_TEST_SUITE_P(
    Lab, HandshakeFlood,
    ::testing::Values(FloodCase{"TenThousand", std::nullopt, 10'000, 157, 512 + 64},
                      // 256 descriptors: 112 sessions, 56 places in the gate.
                      FloodCase{"FewDescriptors", rlimit{256, 256}, 3'000, 20, 56 + 64}),
    [](const auto& info) { return std::string(info.param.name); });

// Start-up refusals: the program says what is wrong with its key (never a
// byte of the secret) and exits with 1.
struct KeyProblem {
    const char* name;
    void (*spoil)(const std::string& folder, const std::string& otherFolder);
    const char* line;
};

void Corrupt(const std::string& folder, const std::string&) {
    std::ofstream(folder + "/lab.key", std::ios::trunc) << "vantrel-lab-key 1\nsecret 12zz\n";
}
void Unreadable(const std::string& folder, const std::string&) {
    // Root reads any file: a folder in the key's place cannot be read.
    std::filesystem::remove(folder + "/lab.key");
    std::filesystem::create_directory(folder + "/lab.key");
}
void IdentityMissing(const std::string& folder, const std::string&) {
    std::filesystem::remove(folder + "/lab-server.pem");
}
void IdentityOfAnotherLab(const std::string& folder, const std::string& other) {
    std::filesystem::copy_file(other + "/lab-server.pem", folder + "/lab-server.pem",
                               std::filesystem::copy_options::overwrite_existing);
}

class KeyProblems : public ::testing::TestWithParam<KeyProblem> {};

TEST_P(KeyProblems, AreSaidOnTheConsoleAndEndTheProgramWith1) {
    TestLab lab, other;
    ASSERT_TRUE(lab.ok && other.ok) << lab.why << other.why;
    const std::string keyPath = lab.keyPath;
    const std::string secret = SecretHex(keyPath);
    GetParam().spoil(lab.folder.path, other.folder.path);
    ServerProcess server;
    server.options = {"--lab-key", keyPath};
    server.Start(true);
    EXPECT_EQ(server.WaitExit(), 1) << server.text;
    EXPECT_NE(server.text.find(GetParam().line), std::string::npos) << server.text;
    EXPECT_EQ(server.text.find(secret), std::string::npos);
    EXPECT_EQ(server.text.find(kWaiting), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Lab, KeyProblems,
    ::testing::Values(
        KeyProblem{"Corrupt", Corrupt, "[오류] 실습실 키를 읽지 못함 ("},
        KeyProblem{"Unreadable", Unreadable, "[오류] 실습실 키를 읽지 못함 ("},
        KeyProblem{"IdentityMissing", IdentityMissing, "[오류] 서버 신원을 읽지 못함 ("},
        KeyProblem{"IdentityOfAnotherLab", IdentityOfAnotherLab, "[오류] 서버 신원을 읽지 못함 ("}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewLabKey, MakesTheFilesForTheServiceAloneAndNeverReplacesThem) {
    TempFolder folder;
    const std::string keyPath = folder.path + "/lab.key";
    ServerProcess made;
    made.options = {"--new-lab-key", keyPath};
    made.Start(true);
    ASSERT_EQ(made.WaitExit(), 0) << made.text;
    EXPECT_NE(made.text.find(keyPath), std::string::npos) << made.text;
    EXPECT_NE(made.text.find(folder.path + "/lab-server.pem"), std::string::npos) << made.text;
    EXPECT_NE(made.text.find("모든 PC에 복사"), std::string::npos) << made.text;
    EXPECT_NE(made.text.find("Copy the lab key file to every machine"), std::string::npos);
    for (const char* name : {"lab.key", "lab-server.pem"}) {
        struct stat status {};
        ASSERT_EQ(::stat((folder.path + "/" + name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
    }
    LabKey key;
    std::string why;
    EXPECT_EQ(LoadLabKey(keyPath, key, why), LabKeyLoad::Loaded) << why;
    EXPECT_EQ(made.text.find(SecretHex(keyPath)), std::string::npos);

    const std::string before = FileText(keyPath);
    ServerProcess again;
    again.options = {"--new-lab-key", keyPath};
    again.Start(true);
    EXPECT_EQ(again.WaitExit(), 1) << again.text;
    EXPECT_NE(again.text.find("[오류] 새 실습실 키를 만들지 못함"), std::string::npos)
        << again.text;
    EXPECT_EQ(FileText(keyPath), before) << "the key is never replaced";
}

// An open server meets a locked lab's client: the TLS attempt is closed with
// a line, once a minute per address, and plain clients are served as ever.
TEST(OpenServer, RefusesALockedLabsClientWithALine) {
    if (!InPrivateNamespace())
        GTEST_SKIP() << "uses the fixed ports: run it through scripts/netns-run.sh";
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    const LabKey* key = &lab.key;
    ServerProcess server;
    server.Start(true);
    ASSERT_TRUE(server.ReadUntil(kWaiting)) << server.text;
    EXPECT_EQ(server.text.find("실습실 키"), std::string::npos) << "the open banner as ever";
    const std::string line =
        Refusal("127.0.0.2", "이 서버는 실습실 키 없이 열려 있음 (TLS 접속 시도)");
    for (int i = 0; i < 3; ++i) {
        LabClient client = ConnectLab(*key, "127.0.0.2", 5000);
        EXPECT_NE(client.end, LabHandshakeEnd::Done);
        EXPECT_TRUE(ClosedByPeer(client.fd)) << "closed by the server";
    }
    ASSERT_TRUE(server.ReadUntil(line)) << server.text;
    int plain = ConnectWhenReady("127.0.0.3");
    ASSERT_GE(plain, 0);
    auto greeting = ReadMessage(plain);
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->type, T(MessageType::ShareIdle));
    ::close(plain);
    server.ReadSome(200);
    size_t first = server.text.find(line);
    EXPECT_EQ(server.text.find(line, first + 1), std::string::npos) << server.text;
}

}  // namespace
