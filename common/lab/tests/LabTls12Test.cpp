// SPDX-License-Identifier: GPL-3.0-or-later
// A peer whose TLS goes no further than 1.2 (as a Windows peer's may): a
// locked server takes it with an AEAD cipher and refuses the others. The
// peer is OpenSSL set up by hand, its proof computed as the lab's client
// computes it.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <thread>

#include "LabTestSupport.h"
#include "lab/LabHandshake.h"

namespace {

struct Tls12Client {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    explicit Tls12Client(const char* ciphers) {
        context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(context, ciphers);
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        ssl = SSL_new(context);
    }
    ~Tls12Client() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

struct Tls12Result {
    bool tls = false;
    int version = 0;
    bool welcomed = false;
    LabHandshakeEnd server = LabHandshakeEnd::Failed;
    std::string serverWhy;
};

// The client's side over a blocking socket; the server's end in a thread.
Tls12Result Connect(const TestLab& lab, const char* ciphers) {
    LoopbackConnection connection;
    Tls12Result result;
    SecureChannelPtr channel;
    std::thread server([&] {
        result.server = AcceptLabChannel(connection.server, *lab.identity, lab.key,
                                         kTestHandshakeMs, channel, result.serverWhy);
    });
    Tls12Client client(ciphers);
    SSL_set_fd(client.ssl, connection.client);
    result.tls = SSL_connect(client.ssl) == 1;
    if (result.tls) {
        result.version = SSL_version(client.ssl);
        uint8_t challenge[kLabChallengeBytes];
        uint8_t answer = 0;
        if (SSL_read(client.ssl, challenge, sizeof(challenge)) == sizeof(challenge)) {
            Digest256 proof = LabProof(lab.key, challenge);
            result.welcomed = SSL_write(client.ssl, proof.data(), proof.size()) == 32 &&
                              SSL_read(client.ssl, &answer, 1) == 1 && answer == kLabWelcome;
        }
    } else {
        ShutdownSocket(connection.client);
    }
    server.join();
    return result;
}

TEST(LabTls12, AeadCiphersAreTaken) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    for (const char* cipher : {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                               "ECDHE-ECDSA-CHACHA20-POLY1305"}) {
        SCOPED_TRACE(cipher);
        Tls12Result r = Connect(lab, cipher);
        EXPECT_TRUE(r.tls);
        EXPECT_EQ(r.version, TLS1_2_VERSION);
        EXPECT_TRUE(r.welcomed);
        EXPECT_EQ(r.server, LabHandshakeEnd::Done) << r.serverWhy;
    }
}

TEST(LabTls12, OtherCiphersAreRefused) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    for (const char* cipher :
         {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384", "AES128-GCM-SHA256"}) {
        SCOPED_TRACE(cipher);
        Tls12Result r = Connect(lab, cipher);
        EXPECT_FALSE(r.tls);
        EXPECT_EQ(r.server, LabHandshakeEnd::Failed) << r.serverWhy;
    }
}

// The deadline covers the lab's proof as well as TLS: a peer that gets
// through TLS and then sends no proof, or half of one, is timed out.
TEST(LabTls12, NoProofAfterTlsTimesOut) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    constexpr int kShortMs = 400;
    for (int proofBytes : {0, 16}) {
        SCOPED_TRACE(proofBytes);
        LoopbackConnection connection;
        LabHandshakeEnd end = LabHandshakeEnd::Done;
        std::string why;
        SecureChannelPtr channel;
        auto start = std::chrono::steady_clock::now();
        std::thread server([&] {
            end =
                AcceptLabChannel(connection.server, *lab.identity, lab.key, kShortMs, channel, why);
        });
        Tls12Client client("ECDHE-ECDSA-AES128-GCM-SHA256");
        SSL_set_fd(client.ssl, connection.client);
        EXPECT_EQ(SSL_connect(client.ssl), 1);
        uint8_t half[16] = {};
        if (proofBytes > 0)
            SSL_write(client.ssl, half, proofBytes);
        server.join();
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(end, LabHandshakeEnd::TimedOut) << why;
        EXPECT_GE(took, std::chrono::milliseconds(kShortMs - 10));
        EXPECT_LT(took, std::chrono::milliseconds(kShortMs + 5000));
    }
}

}  // namespace
