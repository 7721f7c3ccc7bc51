// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabTestSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "net/Sockets.h"

TempFolder::TempFolder() {
    char pattern[] = "/tmp/lab-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path = made != nullptr ? made : "";
}

TempFolder::~TempFolder() {
    std::error_code error;
    if (!path.empty())
        std::filesystem::remove_all(path, error);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TestLab::TestLab() {
    keyPath = folder.path + "/" + kLabKeyFileName;
    ok = !folder.path.empty() && CreateNewLab(keyPath, why) &&
         LoadLabKey(keyPath, key, why) == LabKeyLoad::Loaded;
    if (ok) {
        identity = LoadLabServerIdentity(keyPath, key, why);
        ok = identity != nullptr;
    }
}

LoopbackConnection::LoopbackConnection() {
    int listener = OpenSocket(SOCK_STREAM);
    if (listener < 0)
        return;
    sockaddr_in peer{};
    if (Bind(listener, IPv4Address(INADDR_LOOPBACK, 0)) && ::listen(listener, 1) == 0) {
        client = OpenSocket(SOCK_STREAM);
        if (client >= 0 && Connect(client, LocalAddress(listener)))
            server = Accept(listener, peer);
    }
    CloseSocket(listener);
    if (client >= 0)
        SetIntOption(client, IPPROTO_TCP, TCP_NODELAY, 1);
    if (server >= 0)
        SetIntOption(server, IPPROTO_TCP, TCP_NODELAY, 1);
}

LoopbackConnection::~LoopbackConnection() {
    if (client >= 0)
        CloseSocket(client);
    if (server >= 0)
        CloseSocket(server);
}

HandshakeResult ShakeHands(LoopbackConnection& connection, const LabServerIdentity& identity,
                           const LabKey& serverKey, const LabKey& clientKey, int timeoutMs) {
    HandshakeResult result;
    std::thread server([&] {
        result.server = AcceptLabChannel(connection.server, identity, serverKey, timeoutMs,
                                         result.serverChannel, result.serverWhy);
    });
    result.client = ConnectLabChannel(connection.client, clientKey, timeoutMs, result.clientChannel,
                                      result.clientWhy);
    server.join();
    return result;
}
