// SPDX-License-Identifier: GPL-3.0-or-later
// What the SChannel backend's files share: the server identity
// (LabServerIdentityWin32.cpp makes and loads it), the credentials every end
// starts from (SchannelCredentials.cpp), and the channel's state, which the
// handshake (SecureChannelSchannel.cpp) opens and the record layer
// (SchannelRecords.cpp) uses.
#pragma once

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

// SCH_CREDENTIALS (TLS 1.3) is declared only with SCHANNEL_USE_BLACKLISTS,
// and names UNICODE_STRING.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
// clang-format off
#include <schannel.h>
// clang-format on
#include <security.h>

#include <mutex>
#include <string>
#include <vector>

#include "lab/LabHandshake.h"
#include "lab/SecureChannel.h"

struct LabServerIdentity {
    PCCERT_CONTEXT certificate = nullptr;
    CredHandle credentials{};  // inbound, holding certificate and its key
};

struct SecureChannel {
    int fd = -1;
    bool server = false;
    CredHandle* credentials = nullptr;  // the identity's (server) or ownCredentials
    CredHandle ownCredentials{};
    bool ownsCredentials = false;
    CtxtHandle context{};
    bool hasContext = false;
    SecPkgContext_StreamSizes sizes{};
    // The context calls of the reader and the writer, one at a time; never
    // held while a thread waits on the socket.
    std::mutex contextMutex;
    // Held while one record (or a post-handshake answer) goes out whole.
    std::mutex sendMutex;
    std::vector<char> sendBuffer;  // the writer's
    // The reader's: received bytes not yet decrypted, and decrypted bytes
    // not yet taken.
    std::vector<char> received;
    size_t receivedLength = 0;
    std::vector<char> plain;
    size_t plainStart = 0;
    bool peerClosed = false;
    // A TLS 1.3 post-handshake message (a session ticket, a key update) is
    // being fed to the handshake call instead of DecryptMessage.
    bool renegotiating = false;
    // Until the lab's handshake is through, no send waits past its
    // deadline; then the socket's own send time-out is back.
    bool inHandshake = false;
    LabDeadline deadline{};
    int socketSendTimeoutMs = 0;
};

// SChannel credentials for one end: the server's with certificate, the
// client's with none (it checks the server's certificate itself). TLS 1.3
// and 1.2 where the platform takes the newer credential form, else 1.2
// alone. False with one line in why.
bool AcquireLabCredentials(PCCERT_CONTEXT certificate, CredHandle& credentials, std::string& why);

// A security status as ASCII text ("0x80090308").
std::string SecurityStatusText(SECURITY_STATUS status);

// Sends every byte or fails (after the socket's send time-out, or during
// the handshake at its deadline).
bool SendAll(SecureChannel& channel, const void* data, size_t length);

// One handshake step over channel.received (none with noInput: the client's
// hello), sending what it answers and keeping the bytes it left unread.
SECURITY_STATUS FeedHandshake(SecureChannel& channel, bool noInput);
