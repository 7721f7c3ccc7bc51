// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows server's identity: a self-signed RSA certificate and its key,
// kept beside the lab key in kLabServerIdentityName as two PEM-armoured
// blocks, the certificate's DER and the key as CryptoAPI's PRIVATEKEYBLOB.
// (Wine 8 exports neither PKCS#12 nor PKCS#1/PKCS#8 keys, so the key keeps
// the one form both Windows and Wine write and read.)
//
// Loading puts the key where SChannel, which signs in the system's security
// process, can reach it by name: first a persisted key of the CNG software
// key storage provider, which Windows needs for TLS 1.3 (RSA-PSS signatures,
// which keys of the old CryptoAPI providers cannot make); where SChannel
// refuses those credentials, a key container of the CryptoAPI AES provider,
// good for TLS 1.2. Both are named after the certificate's fingerprint and
// overwritten at each load. Wine 8 takes only the second (its SChannel
// reads CryptoAPI keys alone), and then holds the credentials but cannot
// serve a handshake at all (no AcceptSecurityContext): under Wine a locked
// Server.exe starts and refuses every connection; what Wine exercises here
// is the making, the file and the loading of the identity.
#include "lab/SchannelInternal.h"

#include <ncrypt.h>
#include <sddl.h>

#include <cstdio>
#include <vector>

#include "lab/LabCrypto.h"

void LabServerIdentityDeleter::operator()(LabServerIdentity* identity) const {
    if (identity->credentials.dwLower != 0 || identity->credentials.dwUpper != 0)
        FreeCredentialsHandle(&identity->credentials);
    if (identity->certificate != nullptr)
        CertFreeCertificateContext(identity->certificate);
    delete identity;
}

namespace {

constexpr char kKeyBlockName[] = "CRYPTOAPI PRIVATEKEYBLOB";
constexpr size_t kMaxIdentityFileBytes = 64 * 1024;
constexpr DWORD kRsaBits = 2048;

std::wstring Wide(const std::string& text) {
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::wstring KeyName(const Digest256& fingerprint) {
    wchar_t name[64];
    int at = std::swprintf(name, 64, L"vantrel-lab-");
    for (int i = 0; i < 16; ++i)
        at += std::swprintf(name + at, 64 - static_cast<size_t>(at), L"%02x", fingerprint[i]);
    return name;
}

// "D:P(A;;FA;;;<this user's SID>)": a protected access list with one entry,
// full access for the user running the program. (The user's own SID rather
// than OWNER RIGHTS, which Wine does not map to the file's mode.)
std::wstring OwnerOnlySddl() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    alignas(TOKEN_USER) BYTE buffer[256];
    DWORD length = 0;
    wchar_t* sid = nullptr;
    std::wstring sddl;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
        LocalFree(sid);
    }
    CloseHandle(token);
    return sddl;
}

// A new file only its user may open (the Windows form of mode 0600); false
// when it exists.
bool WriteNewPrivateFile(const std::string& path, const std::string& content, std::string& why) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring sddl = OwnerOnlySddl();
    if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        why = "cannot make the owner-only access list";
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        why = path + (error == ERROR_FILE_EXISTS ? ": exists already" : ": cannot be created");
        return false;
    }
    DWORD written = 0;
    BOOL ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ok = FlushFileBuffers(file) && ok;
    CloseHandle(file);
    if (!ok || written != content.size()) {
        why = path + ": cannot be written";
        DeleteFileW(Wide(path).c_str());
        return false;
    }
    return true;
}

bool ReadSmallFile(const std::string& path, std::string& content) {
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    content.assign(kMaxIdentityFileBytes + 1, '\0');
    DWORD got = 0;
    BOOL ok = ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    CloseHandle(file);
    content.resize(got);
    return ok && got <= kMaxIdentityFileBytes;
}

std::string Armour(const char* name, const std::vector<BYTE>& bytes) {
    DWORD length = 0;
    CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64,
                         nullptr, &length);
    std::string base64(length, '\0');
    CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64,
                         base64.data(), &length);
    base64.resize(length);
    return std::string("-----BEGIN ") + name + "-----\r\n" + base64 + "-----END " + name +
           "-----\r\n";
}

bool Unarmour(const std::string& text, const char* name, std::vector<BYTE>& bytes) {
    std::string begin = std::string("-----BEGIN ") + name + "-----";
    std::string end = std::string("-----END ") + name + "-----";
    size_t from = text.find(begin);
    size_t to = from == std::string::npos ? from : text.find(end, from);
    if (to == std::string::npos)
        return false;
    from += begin.size();
    DWORD length = 0;
    const char* base64 = text.data() + from;
    auto base64Length = static_cast<DWORD>(to - from);
    if (!CryptStringToBinaryA(base64, base64Length, CRYPT_STRING_BASE64, nullptr, &length, nullptr,
                              nullptr))
        return false;
    bytes.resize(length);
    return CryptStringToBinaryA(base64, base64Length, CRYPT_STRING_BASE64, bytes.data(), &length,
                                nullptr, nullptr) != 0;
}

}  // namespace

namespace {

struct MadeIdentity {
    std::vector<BYTE> certificate;  // DER
    std::vector<BYTE> keyBlob;      // PRIVATEKEYBLOB
};

// A self-signed certificate over a fresh exportable key in a container of
// its own, which is deleted once certificate and key are out.
bool MakeSelfSigned(const std::wstring& container, MadeIdentity& made, std::string& why) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET)) {
        why = "no CryptoAPI key container for the new key";
        return false;
    }
    HCRYPTKEY key = 0;
    PCCERT_CONTEXT certificate = nullptr;
    if (CryptGenKey(provider, AT_KEYEXCHANGE, (kRsaBits << 16) | CRYPT_EXPORTABLE, &key)) {
        BYTE nameBytes[128];
        CERT_NAME_BLOB name{sizeof nameBytes, nameBytes};
        CRYPT_KEY_PROV_INFO keyInfo{const_cast<wchar_t*>(container.c_str()),
                                    const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W),
                                    PROV_RSA_AES,
                                    0,
                                    0,
                                    nullptr,
                                    AT_KEYEXCHANGE};
        CRYPT_ALGORITHM_IDENTIFIER signature{const_cast<char*>(szOID_RSA_SHA256RSA), {}};
        SYSTEMTIME start, end;
        GetSystemTime(&start);
        end = start;
        end.wYear = static_cast<WORD>(end.wYear + 30);
        start.wYear = static_cast<WORD>(start.wYear - 1);  // clocks that lag a little
        if (CertStrToNameW(X509_ASN_ENCODING, L"CN=vantrel lab server", CERT_X500_NAME_STR, nullptr,
                           nameBytes, &name.cbData, nullptr))
            certificate = CertCreateSelfSignCertificate(provider, &name, 0, &keyInfo, &signature,
                                                        &start, &end, nullptr);
        DWORD length = 0;
        if (certificate != nullptr && CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length)) {
            made.keyBlob.resize(length);
            if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, made.keyBlob.data(), &length))
                made.keyBlob.clear();
        }
        CryptDestroyKey(key);
    }
    if (certificate != nullptr) {
        made.certificate.assign(certificate->pbCertEncoded,
                                certificate->pbCertEncoded + certificate->cbCertEncoded);
        CertFreeCertificateContext(certificate);
    }
    CryptReleaseContext(provider, 0);
    CryptAcquireContextW(&provider, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                         CRYPT_DELETEKEYSET);
    if (made.certificate.empty() || made.keyBlob.empty()) {
        why = "the self-signed certificate could not be made";
        return false;
    }
    return true;
}

// The key as a persisted CNG key (Windows' TLS 1.3 needs one).
bool KeepKeyWithCng(PCCERT_CONTEXT certificate, const std::wstring& name,
                    const std::vector<BYTE>& blob) {
    NCRYPT_PROV_HANDLE provider = 0;
    if (NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0) != 0)
        return false;
    NCryptBuffer nameBuffer{static_cast<ULONG>((name.size() + 1) * sizeof(wchar_t)),
                            NCRYPTBUFFER_PKCS_KEY_NAME, const_cast<wchar_t*>(name.c_str())};
    NCryptBufferDesc parameters{NCRYPTBUFFER_VERSION, 1, &nameBuffer};
    NCRYPT_KEY_HANDLE key = 0;
    SECURITY_STATUS status = NCryptImportKey(
        provider, 0, LEGACY_RSAPRIVATE_BLOB, &parameters, &key, const_cast<BYTE*>(blob.data()),
        static_cast<DWORD>(blob.size()), NCRYPT_OVERWRITE_KEY_FLAG);
    if (key != 0)
        NCryptFreeObject(key);
    NCryptFreeObject(provider);
    if (status != 0)
        return false;
    CRYPT_KEY_PROV_INFO keyInfo{const_cast<wchar_t*>(name.c_str()),
                                const_cast<wchar_t*>(MS_KEY_STORAGE_PROVIDER),
                                0,
                                0,
                                0,
                                nullptr,
                                0};
    return CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0,
                                             &keyInfo) != 0;
}

// The key in a CryptoAPI container (exportable: Wine's SChannel hands the
// key to GnuTLS).
bool KeepKeyWithCryptoApi(PCCERT_CONTEXT certificate, const std::wstring& name,
                          const std::vector<BYTE>& blob) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0) &&
        !CryptAcquireContextW(&provider, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET))
        return false;
    HCRYPTKEY key = 0;
    BOOL imported = CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0,
                                   CRYPT_EXPORTABLE, &key);
    if (imported)
        CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    CRYPT_KEY_PROV_INFO keyInfo{const_cast<wchar_t*>(name.c_str()),
                                const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W),
                                PROV_RSA_AES,
                                0,
                                0,
                                nullptr,
                                AT_KEYEXCHANGE};
    return imported && CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0,
                                                         &keyInfo) != 0;
}

bool ServeWithKey(LabServerIdentity& identity, const Digest256& fingerprint,
                  std::vector<BYTE>& blob, std::string& why) {
    std::wstring name = KeyName(fingerprint);
    std::string refused;
    bool served = KeepKeyWithCng(identity.certificate, name, blob) &&
                  AcquireLabCredentials(identity.certificate, identity.credentials, refused);
    if (!served)
        served = KeepKeyWithCryptoApi(identity.certificate, name, blob) &&
                 AcquireLabCredentials(identity.certificate, identity.credentials, refused);
    SecureZeroMemory(blob.data(), blob.size());
    if (!served)
        why = refused.empty() ? "the server's key cannot be stored for SChannel" : refused;
    return served;
}

}  // namespace

bool CreateNewLab(const std::string& keyPath, std::string& why) {
    LabKey key;
    Digest256 containerTag{};
    if (!RandomBytes(key.secret.data(), key.secret.size()) ||
        !RandomBytes(containerTag.data(), containerTag.size())) {
        why = "the system's random generator failed";
        return false;
    }
    std::string identityPath = LabServerIdentityPath(keyPath);
    DWORD keyAttributes = GetFileAttributesW(Wide(keyPath).c_str());
    if (keyAttributes != INVALID_FILE_ATTRIBUTES) {
        why = keyPath + ": exists already";
        return false;
    }
    MadeIdentity made;
    if (!MakeSelfSigned(KeyName(containerTag) + L"-new", made, why))
        return false;
    key.serverFingerprint = Sha256(made.certificate.data(), made.certificate.size());
    std::string identity =
        Armour("CERTIFICATE", made.certificate) + Armour(kKeyBlockName, made.keyBlob);
    SecureZeroMemory(made.keyBlob.data(), made.keyBlob.size());
    bool written = WriteNewPrivateFile(identityPath, identity, why);
    SecureZeroMemory(identity.data(), identity.size());
    if (!written)
        return false;
    std::string keyText = FormatLabKey(key);
    written = WriteNewPrivateFile(keyPath, keyText, why);
    SecureZeroMemory(keyText.data(), keyText.size());
    SecureZeroMemory(key.secret.data(), key.secret.size());
    if (!written)
        DeleteFileW(Wide(identityPath).c_str());
    return written;
}

LabServerIdentityPtr LoadLabServerIdentity(const std::string& keyPath, const LabKey& key,
                                           std::string& why) {
    std::string path = LabServerIdentityPath(keyPath);
    std::string text;
    std::vector<BYTE> certificate, blob;
    if (!ReadSmallFile(path, text)) {
        why = path + ": cannot be read";
        return nullptr;
    }
    bool parsed = Unarmour(text, "CERTIFICATE", certificate) && Unarmour(text, kKeyBlockName, blob);
    SecureZeroMemory(text.data(), text.size());
    if (!parsed) {
        why = path + ": no certificate and key in it";
        return nullptr;
    }
    LabServerIdentityPtr identity(new LabServerIdentity);
    identity->certificate = CertCreateCertificateContext(X509_ASN_ENCODING, certificate.data(),
                                                         static_cast<DWORD>(certificate.size()));
    Digest256 fingerprint = Sha256(certificate.data(), certificate.size());
    if (identity->certificate == nullptr ||
        !SameBytes(fingerprint.data(), key.serverFingerprint.data(), fingerprint.size())) {
        SecureZeroMemory(blob.data(), blob.size());
        why = path + ": its certificate is not the one the lab key names";
        return nullptr;
    }
    if (!ServeWithKey(*identity, fingerprint, blob, why))
        return nullptr;
    return identity;
}
