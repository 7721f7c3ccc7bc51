// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/TlsIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "relay/ConsoleLog.h"
#include "relay/LocalAddresses.h"

namespace {

// Settles which certificate and key files the HTTPS port uses and computes the certificate's
// fingerprint. The administrator's pair wins when both files exist; otherwise the state folder's
// pair is taken, and generated first if either file is missing. Either way the chosen certificate
// is read back from disk, so one that cannot be parsed fails the load. Files and OpenSSL objects
// sit in owning pointers, so the many early returns release them.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Creates every missing folder of path, private to the user.
bool MakeFolders(const std::string& path) {
    // Starts at 1 to skip the root slash: "/a/b" makes "/a" at 2 and "/a/b" at 4. Folders that
    // exist already are accepted and keep their mode.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// A new file only the owner may read; fails when it exists already.
File CreatePrivate(const std::string& path) {
    // The mode is given at creation, so the key is at no moment readable by others.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return File(nullptr);
    return File(::fdopen(fd, "w"));
}

bool AddExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject here, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr)
        return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
    X509_EXTENSION_free(extension);
    return added;
}

// Names a browser may reach this machine by: localhost and every LAN
// address it has now. A name it gets later still works once the visitor
// accepts the certificate.
std::string SubjectAltNames() {
    std::string names = "DNS:localhost,IP:127.0.0.1";
    // Passing one byte less than the zeroed buffer keeps the name terminated even if it is cut
    // short.
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0 && host[0] != '\0')
        names += std::string(",DNS:") + host;
    for (const auto& address : LocalIPv4Addresses())
        names += ",IP:" + address;
    return names;
}

Certificate MakeSelfSigned(EVP_PKEY* key) {
    Certificate certificate(X509_new(), X509_free);
    if (!certificate)
        return certificate;
    X509* x = certificate.get();
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
    bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x)) != nullptr;
    BN_free(number);
    // Points into the certificate, which keeps ownership, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(x);
    // Version value 2 means X.509 v3, which extensions require. Validity starts a day back, so a
    // browser whose clock runs slow still accepts it, and lasts 3650 days. Signing comes last
    // because the signature covers all the fields set before it; X509_sign returns the signature's
    // size, hence the test for more than 0.
    ok = ok && X509_set_version(x, 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(x), -86400) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 86400) != nullptr &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("Vantrel viewer"), -1,
                                    -1, 0) == 1 &&
         X509_set_issuer_name(x, name) == 1 && X509_set_pubkey(x, key) == 1 &&
         AddExtension(x, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(x, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(x, NID_ext_key_usage, "serverAuth") &&
         AddExtension(x, NID_subject_alt_name, SubjectAltNames()) &&
         X509_sign(x, key, EVP_sha256()) > 0;
    if (!ok)
        certificate.reset();
    return certificate;
}

// The key is written first and the certificate last, so a certificate file
// on disk always has its key beside it.
bool CreateIdentity(const std::string& certificateFile, const std::string& keyFile) {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key)
        return false;
    Certificate certificate = MakeSelfSigned(key.get());
    if (!certificate)
        return false;
    ::unlink(keyFile.c_str());
    // CreatePrivate refuses an existing file, so a leftover key has to be unlinked first.
    File keyOut = CreatePrivate(keyFile);
    // The flush is checked because FileCloser drops the result of fclose, and a full disk would
    // otherwise go unnoticed.
    if (!keyOut ||
        PEM_write_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        std::fflush(keyOut.get()) != 0)
        return false;
    // Written under another name and renamed at the end, so the final path never holds half a
    // certificate. If a step fails before that on a first run, the next start finds no certificate
    // and makes a new pair.
    std::string temporary = certificateFile + ".new";
    ::unlink(temporary.c_str());
    File certificateOut = CreatePrivate(temporary);
    if (!certificateOut || PEM_write_X509(certificateOut.get(), certificate.get()) != 1 ||
        std::fflush(certificateOut.get()) != 0)
        return false;
    // Closed before the rename; the certificate is public and becomes readable by all, while the
    // key stays 0600.
    certificateOut.reset();
    ::chmod(temporary.c_str(), 0644);
    return ::rename(temporary.c_str(), certificateFile.c_str()) == 0;
}

bool ReadFingerprint(const std::string& certificateFile, std::string& fingerprint) {
    File in(std::fopen(certificateFile.c_str(), "re"));
    if (!in)
        return false;
    // Reads only the first certificate in the file, so a chain yields the leaf's fingerprint.
    Certificate certificate(PEM_read_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha256(), digest, &length) != 1)
        return false;
    fingerprint.clear();
    // Room for a colon, two hex digits and the terminator; bytes 0x0A and 0xFF come out as
    // "0A:FF".
    char hex[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof(hex), i == 0 ? "%02X" : ":%02X", digest[i]);
        fingerprint += hex;
    }
    return true;
}

}  // namespace

std::string ServerStateFolder() {
    // Only absolute paths count; an empty or relative value falls through to the next variable.
    // "/x/a:/x/b" gives "/x/a", and without a colon the whole value is kept.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && state[0] == '/') {
        std::string first(state);
        return first.substr(0, first.find(':'));  // systemd lists several with ':'
    }
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/vantrel";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/vantrel";
    return {};
}

bool LoadOrCreateTlsIdentity(const std::string& adminFolder, const std::string& stateFolder,
                             TlsIdentity& identity) {
    std::string adminCertificate = adminFolder + "/cert.pem";
    std::string adminKey = adminFolder + "/key.pem";
    // A lone certificate or key is ignored, so files from the two folders are never mixed.
    if (Exists(adminCertificate) && Exists(adminKey)) {
        identity.certificateFile = adminCertificate;
        identity.keyFile = adminKey;
    } else {
        if (stateFolder.empty()) {
            ConsoleLog("[오류] 인증서를 둘 폴더를 찾지 못했습니다 (HTTPS 꺼짐)\n");
            return false;
        }
        identity.certificateFile = stateFolder + "/cert.pem";
        identity.keyFile = stateFolder + "/key.pem";
        // If just one of the two files is missing, both are made anew, since a new key would not
        // match the old certificate.
        if (!(Exists(identity.certificateFile) && Exists(identity.keyFile)) &&
            !(MakeFolders(stateFolder) &&
              CreateIdentity(identity.certificateFile, identity.keyFile))) {
            ConsoleLog("[오류] 인증서를 만들지 못했습니다: " + stateFolder + " (HTTPS 꺼짐)\n");
            return false;
        }
    }
    // On failure the identity's paths are already filled in, so callers must go by the return
    // value.
    if (!ReadFingerprint(identity.certificateFile, identity.fingerprint)) {
        ConsoleLog("[오류] 인증서를 읽지 못했습니다: " + identity.certificateFile +
                   " (HTTPS 꺼짐)\n");
        return false;
    }
    return true;
}
