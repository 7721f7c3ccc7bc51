// SPDX-License-Identifier: GPL-3.0-or-later
// The server's identity: a self-signed P-256 certificate and its key, made
// once by CreateNewLab, and the TLS settings both ends use.
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "lab/LabCrypto.h"
#include "lab/OpenSslLab.h"
#include "lab/SecureChannel.h"
#include "process/WriteWhole.h"

namespace {

// TLS 1.2 is the least a Windows peer may need; only ephemeral key
// exchange and AEAD ciphers, AES-GCM first (AES-NI).
// The RSA ones are for a Windows server's certificate (an RSA key, which
// Wine can make too), met by SChannels without TLS 1.3 (Windows 10).
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384";
// TLS 1.3 suites have a list and a setter of their own in OpenSSL; the cipher list above governs
// TLS 1.2 only.
constexpr char kTls13Suites[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr char kGroups[] = "X25519:P-256:P-384";
constexpr char kCertificateName[] = "vantrel lab server";
// Leap days are not counted: 18250 days.
constexpr long kValidityDays = 50 * 365;
// Checked before parsing, so a wrong path to some huge file is refused early.
constexpr size_t kMaxIdentityFileBytes = 64 * 1024;

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using CertificatePtr = std::unique_ptr<X509, FreeCertificate>;
using BioPtr = std::unique_ptr<BIO, FreeBio>;

// Writes the serial straight into the certificate: X509_get_serialNumber returns its inner field,
// not a copy.
bool RandomSerial(X509* certificate) {
    uint8_t bytes[16];
    if (!RandomBytes(bytes, sizeof(bytes)))
        return false;
    // The top bit is the sign in a DER integer: a first byte of 0xff becomes 0x7f.
    bytes[0] &= 0x7f;  // a positive number
    BIGNUM* number = BN_bin2bn(bytes, sizeof(bytes), nullptr);
    bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    return ok;
}

// Builds the certificate with one name as subject and issuer. Signing has to come last, as the
// signature covers all the fields set before it.
CertificatePtr SelfSigned(EVP_PKEY* key) {
    CertificatePtr certificate(X509_new());
    // Versions count from zero, so 2 means X.509 v3.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
        !RandomSerial(certificate.get()))
        return nullptr;
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto* text = reinterpret_cast<const unsigned char*>(kCertificateName);
    // The start lies a day back, so a peer whose clock runs somewhat behind does not find the
    // certificate not yet valid. The end is counted from now. X509_sign returns the signature's
    // size, hence the test against 0.
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, text, -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidityDays, 0, nullptr) ==
            nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1 ||
        X509_sign(certificate.get(), key, EVP_sha256()) == 0)
        return nullptr;
    return certificate;
}

// Hashes the whole DER certificate, not just its public key: a new certificate for the same key
// has another fingerprint and no longer fits the lab keys already handed out.
bool Fingerprint(X509* certificate, Digest256& fingerprint) {
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, and it must be freed here.
    int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return false;
    fingerprint = Sha256(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return true;
}

// The certificate and the key in PEM, certificate first.
std::string IdentityText(X509* certificate, EVP_PKEY* key) {
    // The private key is written without a passphrase, so the file's mode is what guards it. An
    // empty string means failure.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1 ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<size_t>(length));
    // The data still belongs to the BIO; it is wiped after the copy and before the BIO is freed,
    // so the key is not left behind in released memory.
    OPENSSL_cleanse(data, static_cast<size_t>(length));
    return text;
}

// A new file of mode 0600; never one that is already there.
int CreatePrivateFile(const std::string& path, std::string& why) {
    // O_EXCL makes an existing path, even a symbolic link, an error, so an earlier lab's files
    // cannot be overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        why = "cannot create " + path + ": " + std::strerror(errno);
    return fd;
}

// The fsync makes a write error that shows up late count as a failure while both files can still
// be removed.
bool WriteSynced(int fd, const std::string& text) {
    return WriteWhole(fd, text) && ::fsync(fd) == 0;
}

// Both files or neither: the identity first, then the key that names it.
bool WriteLabFiles(const std::string& keyPath, const std::string& keyText,
                   const std::string& identityPath, const std::string& identityText,
                   std::string& why) {
    // If this path is taken, nothing has been made yet and nothing is removed.
    int identityFd = CreatePrivateFile(identityPath, why);
    if (identityFd < 0)
        return false;
    int keyFd = CreatePrivateFile(keyPath, why);
    bool ok = keyFd >= 0;
    if (ok && !(WriteSynced(identityFd, identityText) && WriteSynced(keyFd, keyText))) {
        // Read errno before the close and unlink calls below, which may change it.
        why = "cannot write the new lab's files: " + std::string(std::strerror(errno));
        ok = false;
    }
    ::close(identityFd);
    if (keyFd >= 0)
        ::close(keyFd);
    if (!ok) {
        ::unlink(identityPath.c_str());
        // Only a key file made here is removed. When creating it failed because one was already
        // there, that file stays and just the new identity goes.
        if (keyFd >= 0)
            ::unlink(keyPath.c_str());
    }
    return ok;
}

bool ReadIdentity(const std::string& path, CertificatePtr& certificate, KeyPtr& key,
                  std::string& why) {
    std::error_code error;
    // On an error file_size returns the largest value, which would look too long; the error test
    // lets a missing file through to the open below, which gives the real reason.
    if (std::filesystem::file_size(path, error) > kMaxIdentityFileBytes && !error) {
        why = "the server identity " + path + " is too long";
        return false;
    }
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        why = "cannot read the server identity " + path + ": " + std::strerror(errno);
        // Emptied so that a later OpenSslReason does not report this stale error.
        ERR_clear_error();
        return false;
    }
    certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // Reads on from where the certificate ended, so the file must hold the certificate first, as
    // IdentityText writes it.
    if (certificate)
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) {
        why = "the server identity " + path + " holds no certificate and matching key (" +
              OpenSslReason("unreadable") + ")";
        return false;
    }
    return true;
}

}  // namespace

// Takes the oldest error queued on this thread, usually the root cause, and then empties the
// queue. The fallback serves when OpenSSL reported nothing, as when a failure came from elsewhere.
std::string OpenSslReason(const char* fallback) {
    unsigned long error = ERR_peek_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    std::string text = reason != nullptr ? reason : fallback;
    ERR_clear_error();
    return text;
}

// The caller owns the context and must free it; null on failure, with the reason left in OpenSSL's
// error queue.
SSL_CTX* NewLabTlsContext(bool server) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (context == nullptr)
        return nullptr;
    // Tickets and the session cache: every connection is a full handshake,
    // and no TLS message comes after it but the stream protocol's.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                                     SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                     SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // Whole records from the socket at a time; and the buffers given back
    // while empty, as most of a relay's 200 viewers read nothing for long.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    // SSL_OP_NO_TICKET alone does not stop TLS 1.3 servers from sending tickets after the
    // handshake; a count of 0 does.
    if (server)
        SSL_CTX_set_num_tickets(context, 0);
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 ||
        SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1 ||
        SSL_CTX_set1_groups_list(context, kGroups) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// Everything is made in memory first and the files are written last, so a failure in OpenSSL
// leaves nothing on disk.
bool CreateNewLab(const std::string& keyPath, std::string& why) {
    KeyPtr key(EVP_EC_gen("P-256"));
    CertificatePtr certificate = key ? SelfSigned(key.get()) : nullptr;
    LabKey lab;
    if (!certificate || !Fingerprint(certificate.get(), lab.serverFingerprint) ||
        !RandomBytes(lab.secret.data(), lab.secret.size())) {
        why = "cannot make the server's certificate: " + OpenSslReason("no random bytes");
        return false;
    }
    std::string identityText = IdentityText(certificate.get(), key.get());
    std::string keyText = FormatLabKey(lab);
    // The secret is wiped here, and the texts at the end, on success and failure alike; a new
    // early return between them would skip that.
    OPENSSL_cleanse(lab.secret.data(), lab.secret.size());
    bool ok = !identityText.empty() &&
              WriteLabFiles(keyPath, keyText, LabServerIdentityPath(keyPath), identityText, why);
    // Only for this case: when writing the files fails, WriteLabFiles has already set why.
    if (identityText.empty())
        why = "cannot write the server's key: " + OpenSslReason("unknown error");
    OPENSSL_cleanse(identityText.data(), identityText.size());
    OPENSSL_cleanse(keyText.data(), keyText.size());
    return ok;
}

LabServerIdentityPtr LoadLabServerIdentity(const std::string& keyPath, const LabKey& key,
                                           std::string& why) {
    std::string path = LabServerIdentityPath(keyPath);
    CertificatePtr certificate;
    KeyPtr privateKey;
    if (!ReadIdentity(path, certificate, privateKey, why))
        return nullptr;
    Digest256 fingerprint{};
    // Catches a key file paired with another lab's identity at startup; otherwise clients would be
    // the ones to refuse the server's certificate.
    if (!Fingerprint(certificate.get(), fingerprint) || fingerprint != key.serverFingerprint) {
        why = "the server identity " + path + " is not the one the lab key names";
        return nullptr;
    }
    LabServerIdentityPtr identity(new LabServerIdentity);
    identity->context = NewLabTlsContext(true);
    // The context takes its own references, so the local pointers may release theirs on return.
    // The certificate goes in first, and the key is then checked against it.
    if (identity->context == nullptr ||
        SSL_CTX_use_certificate(identity->context, certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(identity->context, privateKey.get()) != 1) {
        why = "cannot use the server identity " + path + ": " + OpenSslReason("unknown error");
        return nullptr;
    }
    return identity;
}

// Also runs when loading fails halfway; SSL_CTX_free accepts the null left by a failed
// NewLabTlsContext.
void LabServerIdentityDeleter::operator()(LabServerIdentity* identity) const {
    SSL_CTX_free(identity->context);
    delete identity;
}
