#include "relay/ServerProgram.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "protocol/Protocol.h"
#include "protocol/Sockets.h"
#include "relay/ConsoleLog.h"
#include "relay/Discovery.h"
#include "relay/LocalAddresses.h"

namespace {

const char kRule[] = "========================================================\n";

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
        CloseSocket(fd);
    }
}

}  // namespace

void PrintBanner() {
    ConsoleLog(kRule);
    ConsoleLog("   Vantrel 서버 v2 (H.264 화면 공유 중계)\n");
    ConsoleLog("   - TCP 포트: " + std::to_string(kTcpPort) +
               " | UDP 자동탐색 포트: " + std::to_string(kDiscoveryPort) + "\n");
    ConsoleLog("   - Windows 방화벽 창이 뜨면 [액세스 허용]을 눌러주세요.\n");
    PrintLocalAddresses();
    ConsoleLog(std::string(kRule) + "\n");
}

int StartListening(uint16_t port) {
    int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0) {
        ConsoleLog("소켓 생성 실패\n");
        return -1;
    }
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

void AcceptLoop(int listenFd, RelayHub& hub) {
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
        ServeConnection(fd, peer, hub);
    }
}

int RunServer() {
    if (!StartSockets()) {
        ConsoleLog("WSAStartup 실패\n");
        return 1;
    }
    PrintBanner();
    StartDiscovery();
    int listenFd = StartListening(kTcpPort);
    if (listenFd < 0) {
        StopSockets();
        return 1;
    }
    ConsoleLog("[대기 중] 클라이언트 접속을 기다립니다...\n");
    AcceptLoop(listenFd, ServerHub());
}
