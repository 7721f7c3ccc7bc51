#include "relay/ServerProgram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"
#include "relay/Discovery.h"
#include "relay/LocalAddresses.h"

namespace {

const char kRule[] = "========================================================\n";

void SetIntOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof(value));
}

void StartDiscovery() {
    try {
        std::thread(DiscoveryResponder).detach();
    } catch (const std::system_error&) {
        // Without a thread there is no discovery; clients can still use server_ip.txt.
    }
}

void ServeConnection(int fd, const sockaddr_in& peerAddress, RelayHub& hub) {
    ConfigureClientSocket(fd);
    char text[22] = {};
    ::inet_ntop(AF_INET, &peerAddress.sin_addr, text, sizeof(text));
    auto session = CreateSession(fd, text);
    try {
        std::thread(ReceiverThread, session, std::ref(hub)).detach();
    } catch (const std::system_error&) {
        // Out of threads: refuse this client and keep serving the others.
        ::close(fd);
    }
}

}  // namespace

void PrintBanner() {
    ConsoleLog(kRule);
    ConsoleLog("   Vantrel 서버 v2 (H.264 화면 공유 중계)\n");
    ConsoleLog("   - TCP 포트: " + std::to_string(kTcpPort) +
               " | UDP 자동탐색 포트: " + std::to_string(kDiscoveryPort) + "\n");
    ConsoleLog("   - 방화벽을 사용 중이면 " + std::to_string(kTcpPort) + "/tcp 와 " +
               std::to_string(kDiscoveryPort) + "/udp 를 열어 주세요.\n");
    PrintLocalAddresses();
    ConsoleLog(std::string(kRule) + "\n");
}

int StartListening(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ConsoleLog("소켓 생성 실패\n");
        return -1;
    }
    // Lets a restarted server bind while old connections sit in TIME_WAIT;
    // a second live listener on the port is still refused.
    SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ConsoleLog("[오류] TCP 포트 바인딩 실패 (이미 서버가 켜져 있는지 확인하세요)\n");
        ::close(fd);
        return -1;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        ConsoleLog("listen 실패\n");
        ::close(fd);
        return -1;
    }
    return fd;
}

void ConfigureClientSocket(int fd) {
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    timeval sendTimeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
    SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 10);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 3);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 10);
}

void AcceptLoop(int listenFd, RelayHub& hub) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors the same accept would fail at once again;
            // a short pause keeps the loop from spinning a core meanwhile.
            if (errno == EMFILE || errno == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        ServeConnection(fd, peer, hub);
    }
}

std::string ServerHelpText() {
    const std::string tcp = std::to_string(kTcpPort), udp = std::to_string(kDiscoveryPort);
    return "Vantrel 서버 v2 - 실습실 화면 공유 중계 서버\n"
           "Vantrel server v2 - the relay server of lab screen sharing\n"
           "\n"
           "사용법 / usage: vantrel-server [--help | --version]\n"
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
           udp +
           "/udp  자동 탐색 / discovery\n"
           "설정 파일 / configuration file: 없음 / none\n"
           "로그 / log: 터미널에서 실행하면 터미널에, 그 밖에는 시스템 로그에 남습니다.\n"
           "  on a terminal, the terminal; otherwise the system log:\n"
           "  journalctl -u vantrel-server (서비스 / the service), journalctl -t Server\n";
}

int RunServer() {
    // Every send already uses MSG_NOSIGNAL; this covers any other write.
    ::signal(SIGPIPE, SIG_IGN);
    PrintBanner();
    StartDiscovery();
    int listenFd = StartListening(kTcpPort);
    if (listenFd < 0)
        return 1;
    ConsoleLog("[대기 중] 클라이언트 접속을 기다립니다...\n");
    AcceptLoop(listenFd, ServerHub());
}
