// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux client against a server as Server.exe is on Windows 10: an RSA
// certificate (the Windows backend's key) and TLS 1.2 at most (SChannel
// without TLS 1.3). The server is OpenSSL set up by hand, its challenge and
// check done as the lab's server does them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <thread>

#include "LabTestSupport.h"
#include "lab/LabHandshake.h"

namespace {

// Runs the Linux client's lab handshake against a hand-built OpenSSL server limited to TLS 1.2.
// The constructor makes a self-signed RSA certificate and its fingerprint, which each test copies
// into the LabKey the client uses. Serve then runs in a thread on one end of a LoopbackConnection
// while ConnectLabChannel runs on the other. The tests differ in the cipher offered: AES-GCM must
// end in a welcome, and a CBC cipher must be refused.
struct RsaTls12Server {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    Digest256 fingerprint{};
    explicit RsaTls12Server(const char* ciphers) {
        // X.509 versions count from zero, so 2 means version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("rsa lab server"), -1, -1,
                                   0);
        // The issuer equals the subject because the certificate is self-signed.
        X509_set_issuer_name(certificate, name);
        // Valid from an hour ago to an hour ahead, so it is current whenever the test runs.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        // The signature covers the fields set above, so this has to come after them.
        X509_sign(certificate, key, EVP_sha256());
        // With a null pointer i2d_X509 allocates the buffer itself, which is why OPENSSL_free
        // releases it. The fingerprint is the SHA-256 of the whole DER certificate, not of the
        // public key alone.
        unsigned char* der = nullptr;
        int length = i2d_X509(certificate, &der);
        fingerprint = Sha256(der, static_cast<size_t>(length));
        OPENSSL_free(der);
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(context, ciphers);
        SSL_CTX_use_certificate(context, certificate);
        SSL_CTX_use_PrivateKey(context, key);
    }
    ~RsaTls12Server() {
        // The context holds its own references to the certificate and key, so the frees below only
        // drop this struct's.
        SSL_CTX_free(context);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    // One connection: TLS, the challenge, the proof checked, the welcome.
    bool Serve(int fd, const LabKey& lab) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        uint8_t challenge[kLabChallengeBytes];
        Digest256 proof{};
        // The chain stops at the first step that fails, so the welcome byte is sent only after a
        // proof that matches this challenge.
        bool welcomed = SSL_accept(ssl) == 1 && RandomBytes(challenge, sizeof(challenge)) &&
                        SSL_write(ssl, challenge, sizeof(challenge)) == sizeof(challenge) &&
                        SSL_read(ssl, proof.data(), proof.size()) == 32 &&
                        proof == LabProof(lab, challenge) && SSL_write(ssl, &kLabWelcome, 1) == 1;
        // Leaves the socket open: SSL_set_fd doesn't hand over ownership, and LoopbackConnection
        // closes it.
        SSL_free(ssl);
        return welcomed;
    }
};

TEST(LabRsaServer, LinuxClientTakesATls12RsaServerWithAesGcm) {
    for (const char* cipher : {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384"}) {
        SCOPED_TRACE(cipher);
        RsaTls12Server server(cipher);
        LabKey key;
        ASSERT_TRUE(RandomBytes(key.secret.data(), key.secret.size()));
        key.serverFingerprint = server.fingerprint;
        LoopbackConnection connection;
        bool welcomed = false;
        std::thread serving([&] { welcomed = server.Serve(connection.server, key); });
        SecureChannelPtr channel;
        std::string why;
        EXPECT_EQ(ConnectLabChannel(connection.client, key, kTestHandshakeMs, channel, why),
                  LabHandshakeEnd::Done)
            << why;
        // Without a channel the client has given up, and the server may still be blocked in a
        // read. Shutting its socket down lets the join return.
        if (channel == nullptr)
            ShutdownSocket(connection.server);
        // The join also makes it valid to read welcomed, which the thread writes.
        serving.join();
        EXPECT_TRUE(welcomed);
    }
}

// Without an AEAD cipher the client still refuses.
TEST(LabRsaServer, LinuxClientRefusesATls12RsaServerWithoutAead) {
    RsaTls12Server server("ECDHE-RSA-AES128-SHA256");
    LabKey key;
    // The fingerprint matches, so the refusal can't be put down to a wrong certificate.
    key.serverFingerprint = server.fingerprint;
    LoopbackConnection connection;
    std::thread serving([&] { server.Serve(connection.server, key); });
    SecureChannelPtr channel;
    std::string why;
    EXPECT_EQ(ConnectLabChannel(connection.client, key, kTestHandshakeMs, channel, why),
              LabHandshakeEnd::Failed)
        << why;
    ShutdownSocket(connection.server);
    serving.join();
}

}  // namespace
