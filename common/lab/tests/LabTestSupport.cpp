// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "net/Sockets.h"

// A random name (no mkdtemp on Windows): create_directory fails on a name
// that is taken, and the next try takes another.
TempFolder::TempFolder() {
    std::random_device random;
    // If no try succeeds, path stays empty, which TestLab checks before it uses the folder.
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("lab-test-" + std::to_string(random()));
        std::error_code error;
        // Returns false without an error when the folder already exists, so a folder made by
        // someone else is not taken over and later deleted.
        if (std::filesystem::create_directory(folder, error))
            path = folder.string();
    }
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code error;
    if (!path.empty())
        std::filesystem::remove_all(path, error);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    // Binary mode keeps line endings as given on Windows too. The temporary stream is closed at
    // the end of the statement, so the file can be read on return.
    std::ofstream(path, std::ios::binary) << text;
}

TestLab::TestLab() {
    keyPath = folder.path + "/" + kLabKeyFileName;
    // Each step needs the one before it, and the chain stops at the first failure, so why keeps
    // that step's reason.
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
    // Port 0 lets the system pick a free port, which LocalAddress then reads back for the client.
    if (Bind(listener, IPv4Address(INADDR_LOOPBACK, 0)) && ::listen(listener, 1) == 0) {
        client = OpenSocket(SOCK_STREAM);
        // One thread is enough: the kernel completes the connection into the listen queue before
        // Accept is called.
        if (client >= 0 && Connect(client, LocalAddress(listener)))
            server = Accept(listener, peer);
    }
    CloseSocket(listener);
    // Sends small handshake messages at once instead of holding them back to be merged.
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
    // Each end waits for the other's messages, so they can't run one after the other in a single
    // thread.
    std::thread server([&] {
        result.server = AcceptLabChannel(connection.server, identity, serverKey, timeoutMs,
                                         result.serverChannel, result.serverWhy);
    });
    result.client = ConnectLabChannel(connection.client, clientKey, timeoutMs, result.clientChannel,
                                      result.clientWhy);
    // The thread writes into result by reference, so it must finish before result is returned.
    server.join();
    return result;
}

bool EchoBytes(SecureChannel& channel, size_t count) {
    std::vector<uint8_t> buffer(64 * 1024);
    while (count > 0) {
        // Asks for no more than count, so later bytes stay in the channel. With full reads, 3 MiB
        // + 17 bytes takes 48 rounds of 64 KiB and one of 17.
        long n = SecureRecv(channel, buffer.data(), std::min(buffer.size(), count), false);
        if (n <= 0)
            return false;
        ByteRange range{buffer.data(), static_cast<size_t>(n)};
        if (SecureSendRanges(channel, &range, 1) != n)
            return false;
        count -= static_cast<size_t>(n);
    }
    return true;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Holds the first digit of a pair, or -1 between pairs. "5e ed" gives 0x5e, 0xed; an unpaired
    // last digit is dropped.
    int high = -1;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        // Skips any character that isn't a hex digit, not just spaces.
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return bytes;
}

std::vector<uint8_t> GroupTestPacket(uint16_t sequence, int flow, size_t size) {
    // The 12-byte RTP header: version 2, then sequence, timestamp and SSRC. The timestamp is the
    // same in every packet.
    std::vector<uint8_t> p = FromHex("80600000 0000a000 5eed0001");
    p[1] = static_cast<uint8_t>(96 + flow);
    // Network byte order: sequence 0x1234 is stored as 12 34.
    p[2] = static_cast<uint8_t>(sequence >> 8);
    p[3] = static_cast<uint8_t>(sequence);
    for (size_t i = 0; i < size; ++i)
        p.push_back(static_cast<uint8_t>(i * 31 + sequence + flow));
    return p;
}
