// SPDX-License-Identifier: GPL-3.0-or-later
// What tests of a locked lab share: a lab made in a fresh folder, loopback
// connections, and both ends of a lab handshake run at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lab/LabKey.h"
#include "lab/SecureChannel.h"

// A fresh folder in the system's temporary folder, removed with everything in it.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

void WriteTextFile(const std::string& path, const std::string& text);

// A new lab (CreateNewLab) in its own folder: the key file, the key and the
// server's identity loaded from it. ok is false when any step failed (why).
struct TestLab {
    TempFolder folder;
    std::string keyPath;
    LabKey key;
    LabServerIdentityPtr identity;
    bool ok = false;
    std::string why;
    TestLab();
};

// Both ends of one loopback TCP connection (127.0.0.1, a free port), each
// closed by the owner.
struct LoopbackConnection {
    int client = -1;
    int server = -1;
    LoopbackConnection();
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;
};

// How both ends of a handshake ended, and their channels where Done.
struct HandshakeResult {
    LabHandshakeEnd server = LabHandshakeEnd::Failed;
    LabHandshakeEnd client = LabHandshakeEnd::Failed;
    std::string serverWhy;
    std::string clientWhy;
    SecureChannelPtr serverChannel;
    SecureChannelPtr clientChannel;
};

constexpr int kTestHandshakeMs = 10000;

// AcceptLabChannel on connection.server (a thread) and ConnectLabChannel on
// connection.client at once: the client holds clientKey, the server serves
// the lab of serverKey.
// What lab_peer's client sends and reads back (LabPeer.cpp).
constexpr size_t kLabPeerEchoBytes = 3 * 1024 * 1024 + 17;
// Sends back the first count bytes that arrive on channel (fewer when the
// peer ends or fails first); true when all count went back.
bool EchoBytes(SecureChannel& channel, size_t count);

HandshakeResult ShakeHands(LoopbackConnection& connection, const LabServerIdentity& identity,
                           const LabKey& serverKey, const LabKey& clientKey,
                           int timeoutMs = kTestHandshakeMs);

// Bytes as lowercase hex, and back (spaces between digits are skipped).
std::string ToHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromHex(const std::string& text);

// An RTP packet of a group flow (payload type 96 + flow, SSRC 0x5eed0001)
// with size bytes of payload that depend on the sequence number.
std::vector<uint8_t> GroupTestPacket(uint16_t sequence, int flow, size_t size);
