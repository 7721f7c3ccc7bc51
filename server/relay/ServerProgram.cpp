// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ServerProgram.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "net/Sockets.h"
#include "process/MemoryRelease.h"
#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"
#include "relay/Discovery.h"
#include "relay/LimitNotice.h"
#include "relay/LocalAddresses.h"
#include "relay/LockedLab.h"
#include "relay/MulticastStream.h"
#include "relay/ServerConfig.h"
#include "relay/ServerHelp.h"
#include "relay/TeacherHub.h"

namespace {

const char kRule[] = "========================================================\n";

void StartDiscovery() {
    try {
        // The handler covers only the creation of the thread; once detached it is never joined and
        // lasts until it returns or the process ends.
        std::thread(DiscoveryResponder).detach();
    } catch (const std::system_error&) {
        // Without a thread there is no discovery; clients can still use server_ip.txt.
    }
}

// A connection over a limit is closed at once, before it costs a thread,
// so the limits hold however fast connections come.
// A refused connection's lab channel (if any) goes before its socket, so
// that its goodbye never reaches a later socket of the same number.
bool Admit(int fd, const std::string& peer, RelayHub& hub, ConnectionLimits& limits,
           SecureChannelPtr* channel = nullptr) {
    Admission admission = AdmitConnection(limits, peer);
    if (admission == Admission::Admitted)
        return true;
    if (channel != nullptr)
        channel->reset();
    CloseSocket(fd);
    LimitKind kind =
        admission == Admission::ServerFull ? LimitKind::ServerFull : LimitKind::AddressFull;
    NoteLimit(hub.notices, kind, peer, LimitNoticeText(kind, peer, limits.sessionLimit),
              HubNow(hub));
    return false;
}

// The room's multicast stream and the thread that keeps telling the group
// it lives; false after the failure line.
bool StartRoomStream(const std::string& target, bool locked, RelayHub& hub) {
    uint32_t group = 0;
    uint16_t port = 0;
    std::string why;
    bool started = false;
    if (ParseMulticastTarget(target, group, port, why)) {
        std::lock_guard<std::mutex> lock(hub.mutex);
        started = StartMulticast(hub.multicast, group, port, why);
        hub.multicast.locked = locked;
    }
    if (!started) {
        ConsoleLog("[멀티캐스트] 시작 실패 / multicast not started: " + why + "\n");
        return false;
    }
    ConsoleLog("[멀티캐스트] 그룹 / group " + target + "\n");
    try {
        std::thread([&hub] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(kSignOfLifeIntervalNs));
                KeepMulticastAlive(hub);
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without it a still picture looks like a stopped stream: viewers use TCP then.
    }
    return true;
}

std::string PeerText(const sockaddr_in& peerAddress) {
    char text[22] = {};
    ::inet_ntop(AF_INET, &peerAddress.sin_addr, text, sizeof(text));
    return text;
}

void ServeConnection(int fd, const std::string& peer, RelayHub& hub, ConnectionLimits& limits) {
    if (!Admit(fd, peer, hub, limits))
        return;
    ConfigureClientSocket(fd);
    auto session = CreateSession(fd, peer);
    try {
        std::thread([session, peer, &hub, &limits] {
            ReceiverThread(session, hub);
            ReleaseConnection(limits, peer);
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads: refuse this client and keep serving the others.
        ReleaseConnection(limits, peer);
        CloseSocket(fd);
    }
}

// A locked lab's connection, on a thread of its own from the accept on: the
// gate, and only for a key holder the session limits and the session. The
// gate's places bound these threads; one that must make way ends at once,
// and the accept loop starts no more while too many are still ending.
void ServeLabConnection(int fd, const std::string& peer, RelayHub& hub, ConnectionLimits& limits,
                        LockedLab& lab) {
    const LabGateEntry entry = EnterLabGate(lab, fd, peer);
    auto serve = [fd, peer, &hub, &limits, &lab, entry] {
        SecureChannelPtr channel;
        if (!PassLabGate(lab, entry, fd, peer, hub, channel)) {
            CloseSocket(fd);
            return;
        }
        if (!Admit(fd, peer, hub, limits, &channel))
            return;
        ConfigureClientSocket(fd);
        ReceiverThread(CreateSession(fd, peer, std::move(channel)), hub);
        ReleaseConnection(limits, peer);
    };
    try {
        std::thread(serve).detach();
    } catch (const std::system_error&) {
        LeaveLabGate(lab, entry);
        CloseSocket(fd);  // out of threads: this one waits for nobody
    }
}

[[noreturn]] void AcceptFor(int listenFd, RelayHub& hub, ConnectionLimits& limits, LockedLab* lab) {
    for (;;) {
        sockaddr_in peer{};
        int fd = Accept(listenFd, peer);
        if (fd < 0) {
            // Out of descriptors the same accept would fail at once again;
            // a short pause keeps the loop from spinning a core meanwhile.
            if (AcceptFailureRepeats()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if (lab != nullptr && IsLocked(*lab)) {
            ServeLabConnection(fd, PeerText(peer), hub, limits, *lab);
        } else {
            ServeConnection(fd, PeerText(peer), hub, limits);
        }
    }
}

// Every port this server listens on, as a firewall needs them.
std::string FirewallLine(bool browserViewers) {
    const std::string stream = std::to_string(kTcpPort) + "/tcp";
    const std::string discovery = std::to_string(kDiscoveryPort) + "/udp";
    if (!browserViewers)
        return "   - 방화벽을 사용 중이면 " + stream + " 와 " + discovery + " 를 열어 주세요.\n";
    return "   - 방화벽을 사용 중이면 " + stream + ", " + discovery + ", " +
           std::to_string(kHttpViewerPort) + "/tcp 와 " + std::to_string(kHttpsViewerPort) +
           "/tcp 를 열어 주세요.\n";
}

// The --help lines about server.conf and the teacher.
std::string SettingsHelp() {
    return "설정 / settings:\n"
           "  --config FILE       설정 파일 / the settings file; 없으면 / else:\n"
           "                        " +
           HelpConfigPlace() +
           "\n"
           "                      presenting = anyone | ask | teacher\n"
           "                      누가 발표하는지 / who may present: 누구나 / anyone,\n"
           "                      선생님 허락 / the teacher allows, 선생님만 / the teacher\n"
           "                      (ask, teacher: 잠근 실습실과 선생님 비밀번호가 필요\n"
           "                      / need a locked lab and the teacher password)\n";
}

// What --multicast does and what the network must allow, and how to tell
// that a viewer takes the group.
std::string MulticastHelp() {
    const std::string port = std::to_string(kMulticastPort);
    return "멀티캐스트 / multicast (기본은 꺼짐 / off by default):\n"
           "  --multicast GROUP[:PORT]\n"
           "                      발표 화면을 그룹에 한 번만 보냄 / sends the share once to\n"
           "                      GROUP in 239.0.0.0/8: UDP PORT, PORT+2, PORT+4 (기본 /\n"
           "                      default " +
           port +
           "), TTL 1; 스위치가 IGMP 를 처리해야 함 / the\n"
           "                      switches must handle IGMP. 그룹이 닿지 않는 PC와\n"
           "                      브라우저는 TCP 로 봄 / machines it does not reach and\n"
           "                      browsers stay on TCP. 클라이언트 로그 / the client's log\n"
           "                      says \"Multicast: the video comes from the group\"\n";
}

// server.conf and the teacher password; false after a console line.
bool StartTeacher(const ServerOptions& options, bool locked) {
    const bool named = !options.config.empty();
    const std::string path = named ? options.config : DefaultServerConfigPath();
    ServerConfig config;
    std::string why;
    if (!LoadServerConfig(path, named, config, why)) {
        ConsoleLog("[오류] 설정 파일 " + path + ": " + why + "\n");
        return false;
    }
    return StartTeacherRules(ServerHub(), locked, config.presenting, ServerTeacherPasswordPath());
}

}  // namespace

void PrintBanner(bool browserViewers, const std::string& labLine) {
    ConsoleLog(kRule);
    ConsoleLog("   Vantrel 서버 v2 (H.264 화면 공유 중계)\n");
    ConsoleLog("   - TCP 포트: " + std::to_string(kTcpPort) +
               " | UDP 자동탐색 포트: " + std::to_string(kDiscoveryPort) + "\n");
    if (!labLine.empty())
        ConsoleLog(labLine);
    ConsoleLog(FirewallLine(browserViewers));
    PrintLocalAddresses(browserViewers);
    ConsoleLog(std::string(kRule) + "\n");
}

int StartListening(uint16_t port) {
    int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0) {
        ConsoleLog("소켓 생성 실패\n");
        return -1;
    }
    // Comes before Bind because options on sharing a port matter at the moment of binding.
    ClaimPortExclusively(fd);
    if (!Bind(fd, IPv4Address(INADDR_ANY, port))) {
        ConsoleLog("[오류] TCP 포트 바인딩 실패 (이미 서버가 켜져 있는지 확인하세요)\n");
        CloseSocket(fd);
        return -1;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        ConsoleLog("listen 실패\n");
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

void ConfigureClientSocket(int fd) {
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetSendTimeoutMs(fd, 10000);
    SetKeepAlive(fd, 10000, 3000);
}

void AcceptLoop(int listenFd, RelayHub& hub, ConnectionLimits& limits) {
    AcceptFor(listenFd, hub, limits, nullptr);
}

void AcceptLabLoop(int listenFd, RelayHub& hub, ConnectionLimits& limits, LockedLab& lab) {
    AcceptFor(listenFd, hub, limits, &lab);
}

std::string ServerHelpText(const ServerHelpParts& more) {
    const std::string tcp = std::to_string(kTcpPort), udp = std::to_string(kDiscoveryPort);
    return "Vantrel 서버 v2 - 실습실 화면 공유 중계 서버\n"
           "Vantrel server v2 - the relay server of lab screen sharing\n"
           "\n" +
           ServerUsageLine() +
           "\n"
           "실습실의 한 PC에서 실행합니다. 클라이언트의 접속을 받아 한 번에 한 명의 발표자\n"
           "화면을 다른 모든 클라이언트에 전달합니다. 옵션 없이 실행하면 계속 동작합니다.\n"
           "Run it on one machine of the lab. It accepts the clients and relays one\n"
           "presenter's screen to all the others. Without options it serves until it\n"
           "is stopped.\n"
           "\n"
           "포트 / ports:\n"
           "  " +
           tcp +
           "/tcp  화면 전송 / the video stream\n"
           "  " +
           udp + "/udp  자동 탐색 / discovery\n" + more.ports +
           "  브라우저로 보기는 Linux 판 서버만 합니다 / only the Linux build serves browsers.\n" +
           more.files + SettingsHelp() + MulticastHelp() +
           // Lines of at most 80 columns (a Korean letter takes two): a
           // console wraps longer ones.
           "실습실 키 / lab key:\n"
           "  --lab-key FILE      이 키로 잠근 실습실 / a lab locked with this key file\n"
           "                      없으면 / else:\n"
           "                        " +
           HelpLabKeyPlaces() +
           "\n"
           "                      어디에도 없으면 열린 실습실 / none anywhere: the open lab\n"
           "  --new-lab-key FILE  새 실습실 키와 옆에 서버 신원(lab-server.pem)을 만듦\n"
           "                      / makes a new lab key and the server identity beside it\n" +
           HelpOutputLines();
}

int RunServer(const ServerOptions& options, void (*startMore)(RelayHub&, bool locked)) {
    if (!StartSockets()) {
        ConsoleLog("WSAStartup 실패\n");
        FlushConsoleLog(std::chrono::seconds(2));
        return 1;
    }
    static LockedLab lab;  // lives as long as the accept loop's threads
    if (!LoadLockedLab(options.labKey, ServerProgramFolder(), lab)) {
        FlushConsoleLog(std::chrono::seconds(2));
        StopSockets();
        return 1;
    }
    if (!StartTeacher(options, IsLocked(lab))) {
        FlushConsoleLog(std::chrono::seconds(2));
        StopSockets();
        return 1;
    }
    ReturnFreedMemoryToSystem();
    ConnectionLimits& limits = ServerLimits();
    lab.gate.total = GateTotalFor(limits.sessionLimit);
    lab.maxThreads = HandshakeThreadsFor(lab.gate.total);
    PrintBanner(startMore != nullptr, LabBannerLine(lab) + TeacherBannerLine(ServerHub()));
    StartDiscovery();
    int listenFd = StartListening(kTcpPort);
    if (listenFd < 0) {
        FlushConsoleLog(std::chrono::seconds(2));
        StopSockets();
        return 1;
    }
    if (!options.multicast.empty() &&
        !StartRoomStream(options.multicast, IsLocked(lab), ServerHub())) {
        FlushConsoleLog(std::chrono::seconds(2));
        StopSockets();
        return 1;
    }
    if (startMore != nullptr)
        startMore(ServerHub(), IsLocked(lab));
    ConsoleLog("[대기 중] 클라이언트 접속을 기다립니다...\n");
    AcceptLabLoop(listenFd, ServerHub(), limits, lab);
}
