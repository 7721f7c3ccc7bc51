// SPDX-License-Identifier: GPL-3.0-or-later
// lab_peer: one end of a locked lab's connection, for the tests that pair
// two backends (OpenSSL on Linux, SChannel under Wine) across processes.
//   lab_peer new KEYFILE 0          makes a new lab (CreateNewLab)
//   lab_peer connect KEYFILE PORT   connects to 127.0.0.1:PORT, then sends
//                                   a pattern and reads it back
//   lab_peer serve KEYFILE PORT     accepts one connection on 127.0.0.1:PORT,
//                                   echoes the pattern and ends the channel
// Each prints one line "handshake: <end> (<why>)", then "echo: ok" or
// "echo: failed"; the client then waits for the server to end the channel
// ("end: closed"). Exit code 0 when all went well, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LabTestSupport.h"
#include "lab/SecureChannel.h"
#include "net/Sockets.h"

namespace {

constexpr int kHandshakeMs = 20000;

const char* EndName(LabHandshakeEnd end) {
    switch (end) {
        case LabHandshakeEnd::Done:
            return "Done";
        case LabHandshakeEnd::TimedOut:
            return "TimedOut";
        case LabHandshakeEnd::WrongKey:
            return "WrongKey";
        case LabHandshakeEnd::NotTls:
            return "NotTls";
        default:
            return "Failed";
    }
}

bool ReceiveAll(SecureChannel& channel, uint8_t* data, size_t length) {
    while (length > 0) {
        long n = SecureRecv(channel, data, length, false);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Sends the pattern in uneven pieces (many records, a header range and a
// payload range each) from one thread while this one reads every byte back:
// the channel's writer and reader at once.
bool EchoPattern(SecureChannel& channel) {
    std::vector<uint8_t> sent(kLabPeerEchoBytes), back(kLabPeerEchoBytes);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    bool wrote = false;
    std::thread writer([&] {
        size_t at = 0, piece = 5;
        while (at < sent.size()) {
            size_t length = std::min(piece, sent.size() - at);
            size_t head = std::min<size_t>(length, 9);
            ByteRange parts[2] = {{sent.data() + at, head},
                                  {sent.data() + at + head, length - head}};
            if (SecureSendRanges(channel, parts, 2) != static_cast<long>(length))
                return;
            at += length;
            piece = piece * 7 % 100003 + 1;
        }
        wrote = true;
    });
    bool read = ReceiveAll(channel, back.data(), back.size());
    writer.join();
    return wrote && read && back == sent;
}

int Report(LabHandshakeEnd end, const std::string& why) {
    std::printf("handshake: %s (%s)\n", EndName(end), why.c_str());
    std::fflush(stdout);
    return end == LabHandshakeEnd::Done ? 0 : 1;
}

int Connect(const LabKey& key, uint16_t port) {
    int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0 || !Connect(fd, IPv4Address(INADDR_LOOPBACK, port))) {
        std::printf("connect: %s\n", LastSocketError().c_str());
        return 1;
    }
    SecureChannelPtr channel;
    std::string why;
    if (Report(ConnectLabChannel(fd, key, kHandshakeMs, channel, why), why) != 0)
        return 1;
    bool echoed = EchoPattern(*channel);
    std::printf("echo: %s\n", echoed ? "ok" : "failed");
    // Then the server ends the channel: its close_notify reads as 0.
    SetReceiveTimeoutMs(fd, kHandshakeMs);
    uint8_t byte = 0;
    long end = echoed ? SecureRecv(*channel, &byte, 1, false) : -1;
    std::printf("end: %s\n", end == 0 ? "closed" : "failed");
    echoed = echoed && end == 0;
    channel.reset();
    CloseSocket(fd);
    return echoed ? 0 : 1;
}

int Serve(const std::string& keyPath, const LabKey& key, uint16_t port) {
    std::string why;
    LabServerIdentityPtr identity = LoadLabServerIdentity(keyPath, key, why);
    if (identity == nullptr) {
        std::printf("identity: %s\n", why.c_str());
        return 1;
    }
    int listener = OpenSocket(SOCK_STREAM);
    if (listener < 0 || !Bind(listener, IPv4Address(INADDR_LOOPBACK, port)) ||
        ::listen(listener, 1) != 0) {
        std::printf("listen: %s\n", LastSocketError().c_str());
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    sockaddr_in peer{};
    int fd = WaitReadable(listener, kHandshakeMs) ? Accept(listener, peer) : -1;
    SecureChannelPtr channel;
    if (fd < 0)
        std::printf("accept: nobody came\n");
    if (fd < 0 ||
        Report(AcceptLabChannel(fd, *identity, key, kHandshakeMs, channel, why), why) != 0)
        return 1;
    bool echoed = EchoBytes(*channel, kLabPeerEchoBytes);
    std::printf("echo: %s\n", echoed ? "ok" : "failed");
    channel.reset();  // the end the client waits for
    CloseSocket(fd);
    CloseSocket(listener);
    return echoed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc == 4 ? argv[1] : "";
    if (command != "new" && command != "connect" && command != "serve") {
        std::fprintf(stderr, "usage: lab_peer new|connect|serve KEYFILE PORT\n");
        return 2;
    }
    std::string why;
    if (command == "new") {
        bool made = CreateNewLab(argv[2], why);
        std::printf("new: %s\n", made ? "made" : why.c_str());
        return made ? 0 : 1;
    }
    if (!StartSockets())
        return 1;
    LabKey key;
    if (LoadLabKey(argv[2], key, why) != LabKeyLoad::Loaded) {
        std::printf("key: %s\n", why.c_str());
        return 1;
    }
    auto port = static_cast<uint16_t>(std::atoi(argv[3]));
    int result = command == "connect" ? Connect(key, port) : Serve(argv[2], key, port);
    StopSockets();
    return result;
}
