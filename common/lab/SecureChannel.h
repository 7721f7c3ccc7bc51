// SPDX-License-Identifier: GPL-3.0-or-later
// A locked lab's connection: TLS over the accepted or connected socket, from
// the platform's library (SecureChannelOpenSsl.cpp, SecureChannelSchannel.cpp),
// and the lab's own proof on top of it (LabHandshake.cpp):
//   1. TLS (1.3 where both ends offer it). The server presents the
//      certificate of kLabServerIdentityName; the client accepts exactly the
//      certificate whose SHA-256 the lab key names, nothing else.
//   2. Inside the channel the server sends a random 32-byte challenge, the
//      client answers HMAC-SHA256(secret, "vantrel lab client v1" || challenge),
//      the server compares in constant time and answers one byte (1: welcome).
// Only then does the stream protocol run, unchanged, inside the channel.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "lab/LabKey.h"
#include "net/Sockets.h"

struct SecureChannel;  // the backend's state
struct SecureChannelDeleter {
    void operator()(SecureChannel* channel) const;
};
using SecureChannelPtr = std::unique_ptr<SecureChannel, SecureChannelDeleter>;

// The server's certificate and private key, loaded once.
struct LabServerIdentity;
struct LabServerIdentityDeleter {
    void operator()(LabServerIdentity* identity) const;
};
using LabServerIdentityPtr = std::unique_ptr<LabServerIdentity, LabServerIdentityDeleter>;

// Makes a new lab: a fresh secret and a self-signed server identity. Writes
// the key file (0600, never over an existing file) and the identity beside it
// (kLabServerIdentityName, 0600). False with one line in why.
bool CreateNewLab(const std::string& keyPath, std::string& why);
// The identity beside keyPath, checked against key's fingerprint.
LabServerIdentityPtr LoadLabServerIdentity(const std::string& keyPath, const LabKey& key,
                                           std::string& why);

enum class LabHandshakeEnd {
    Done,      // authenticated both ways
    TimedOut,  // the deadline passed first
    WrongKey,  // the peer's certificate or proof does not match this lab
    NotTls,    // the peer speaks something other than TLS
    Failed,    // closed, reset, or the TLS library refused
};

// Both run within timeoutMs in all; fd stays open (the caller closes it).
// The server's first byte must still be unread (a peek leaves it). After
// Done the backend may keep fd non-blocking (OpenSSL's does): read and write
// it only through the channel (Link); ShutdownSocket(fd) still releases a
// thread waiting in it. On any other end fd's flags are as they were.
LabHandshakeEnd AcceptLabChannel(int fd, const LabServerIdentity& identity, const LabKey& key,
                                 int timeoutMs, SecureChannelPtr& channel, std::string& why);
LabHandshakeEnd ConnectLabChannel(int fd, const LabKey& key, int timeoutMs,
                                  SecureChannelPtr& channel, std::string& why);

// After the handshake: one reader thread and one writer thread may use the
// channel at once (the backend serialises its state). Same results as the
// socket calls of net/Sockets.h: byte count, 0 when the peer closed, -1 on
// failure, kRecvWouldBlock for a receive with nothing decrypted yet.
// A send hands over all its bytes or fails, waiting at most the socket's
// SO_SNDTIMEO without progress; a waiting receive honours SO_RCVTIMEO. A
// channel is destroyed only once no thread uses it.
long SecureSendRanges(SecureChannel& channel, const ByteRange* ranges, int count);
long SecureRecv(SecureChannel& channel, void* data, size_t length, bool dontWait);
// Decrypted bytes wait in the channel: a reader must not wait on the socket.
bool SecureHasPending(SecureChannel& channel);
