// SPDX-License-Identifier: GPL-3.0-or-later
// What the OpenSSL backend's two files share: the TLS settings of both ends
// and the loaded server identity.
#pragma once

#include <openssl/ssl.h>

#include <string>

struct LabServerIdentity {
    SSL_CTX* context = nullptr;  // the server's settings, certificate and key
};

// A context with the lab's TLS settings for a server or a client end; null
// when OpenSSL refuses.
SSL_CTX* NewLabTlsContext(bool server);

// A BIO over the socket fd that never raises SIGPIPE (the socket is not
// closed with it); null when OpenSSL refuses.
BIO* NewSocketBio(int fd);

// The reason of the thread's oldest OpenSSL error ("wrong version number"),
// or fallback; the error queue is emptied.
std::string OpenSslReason(const char* fallback);
