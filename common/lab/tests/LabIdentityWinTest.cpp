// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows server identity beside the lab key (LabServerIdentityWin32.cpp):
// made once and never over an existing file, readable by its owner alone,
// holding the certificate the key names, and refused when it does not.
#include <windows.h>

#include <aclapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "LabTestSupport.h"
#include "lab/LabCrypto.h"

namespace {

// Makes labs on disk through TestLab and looks at the two files each one leaves, the key file and
// the server identity beside it. ReadAll and PemBlock get from the identity's text to the raw
// certificate, whose hash is compared with the fingerprint in the key, and ExpectOwnerOnly walks a
// file's access list. The later tests delete or replace these files and check what creating or
// loading a lab then does; each test has labs of its own, so none depends on another.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the decoded bytes between the two marker lines, or nothing when either marker is
// missing, which the callers check with empty().
std::vector<BYTE> PemBlock(const std::string& text, const std::string& name) {
    std::string begin = "-----BEGIN " + name + "-----", end = "-----END " + name + "-----";
    size_t from = text.find(begin), to = text.find(end);
    std::vector<BYTE> bytes;
    if (from == std::string::npos || to == std::string::npos)
        return bytes;
    from += begin.size();
    DWORD length = 0;
    auto base64Length = static_cast<DWORD>(to - from);
    // The first call has no buffer and only reports the decoded size in length; the second fills
    // the buffer made to that size.
    CryptStringToBinaryA(text.data() + from, base64Length, CRYPT_STRING_BASE64, nullptr, &length,
                         nullptr, nullptr);
    bytes.resize(length);
    CryptStringToBinaryA(text.data() + from, base64Length, CRYPT_STRING_BASE64, bytes.data(),
                         &length, nullptr, nullptr);
    return bytes;
}

bool IsLocalSystem(PSID sid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    // Builds S-1-5-18: one sub-authority is used and the zeros fill the unused places. A SID made
    // this way is released with FreeSid.
    AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    bool same = EqualSid(sid, system);
    FreeSid(system);
    return same;
}

// Who may open path: this user, and nobody but the system besides. (Windows
// keeps the one entry the file was made with; Wine shows the file's mode as
// entries for the user and the system.)
void ExpectOwnerOnly(const std::string& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide(path.begin(), path.end());
    // acl points into descriptor and is not a separate allocation, so descriptor must stay until
    // the loop is done and is the only one to free.
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &acl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(acl, nullptr) << path << ": no access list (everybody may open it)";
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Windows writes the SID into the same buffer, behind the TOKEN_USER that points to it. The
    // buffer is therefore larger than the struct, and self is valid only as long as user is.
    alignas(TOKEN_USER) BYTE user[256];
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
    CloseHandle(token);
    PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    bool selfMayWrite = false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(acl, i, &entry));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The cast is right only for this type of entry, so the others are passed over before
        // SidStart is read.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // The SID is stored inside the entry itself, and SidStart is its first part, so its
        // address serves as the SID.
        auto* sid = reinterpret_cast<PSID>(&allowed->SidStart);
        bool self_ = EqualSid(sid, self);
        EXPECT_TRUE(self_ || IsLocalSystem(sid)) << path << ": entry " << i << " lets another in";
        selfMayWrite = selfMayWrite || (self_ && (allowed->Mask & FILE_GENERIC_WRITE) != 0);
    }
    EXPECT_TRUE(selfMayWrite) << path << ": this user may not write it";
    LocalFree(descriptor);
}

TEST(LabIdentityWin, NewLabHoldsTheCertificateTheKeyNames) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    std::string text = ReadAll(LabServerIdentityPath(lab.keyPath));
    std::vector<BYTE> certificate = PemBlock(text, "CERTIFICATE");
    ASSERT_FALSE(certificate.empty()) << text.substr(0, 80);
    // The fingerprint is the SHA-256 of the decoded certificate, not of its base64 text, so line
    // breaks in the file do not matter to it.
    Digest256 fingerprint = Sha256(certificate.data(), certificate.size());
    EXPECT_EQ(fingerprint, lab.key.serverFingerprint);
    EXPECT_FALSE(PemBlock(text, "CRYPTOAPI PRIVATEKEYBLOB").empty());
}

TEST(LabIdentityWin, BothFilesAreTheOwnersAlone) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    ExpectOwnerOnly(lab.keyPath);
    ExpectOwnerOnly(LabServerIdentityPath(lab.keyPath));
}

// A lab is made once: neither an existing key file nor an existing
// identity is written over, and a refused attempt leaves both as they were.
TEST(LabIdentityWin, NeverOverAnExistingFile) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    std::string identityPath = LabServerIdentityPath(lab.keyPath);
    std::string key = ReadAll(lab.keyPath), identity = ReadAll(identityPath);
    std::string why;
    EXPECT_FALSE(CreateNewLab(lab.keyPath, why));
    EXPECT_NE(why.find("exists"), std::string::npos) << why;
    // With the key file gone, only the identity is left to stop the second attempt.
    ASSERT_TRUE(DeleteFileA(lab.keyPath.c_str()));
    // Cleared so that "exists" cannot be left over from the first refusal.
    why.clear();
    EXPECT_FALSE(CreateNewLab(lab.keyPath, why)) << "the identity beside it was replaced";
    EXPECT_NE(why.find("exists"), std::string::npos) << why;
    EXPECT_EQ(ReadAll(identityPath), identity);
    // The refused attempt must not leave a new key file behind either, as it would name a
    // certificate other than the one in the identity that stayed.
    EXPECT_EQ(GetFileAttributesA(lab.keyPath.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(LabIdentityWin, IdentityThatIsNotTheKeysIsRefused) {
    TestLab lab, other;
    ASSERT_TRUE(lab.ok) << lab.why;
    ASSERT_TRUE(other.ok) << other.why;
    std::string identityPath = LabServerIdentityPath(lab.keyPath);
    std::string text = ReadAll(identityPath);
    struct Case {
        const char* name;
        std::string identity;
    };
    // Both labs' files are read before the loop starts to replace the identity, so the cases do
    // not affect each other.
    const Case cases[] = {
        {"another lab's", ReadAll(LabServerIdentityPath(other.keyPath))},
        {"cut short", text.substr(0, text.size() / 2)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DeleteFileA(identityPath.c_str()));
        WriteTextFile(identityPath, c.identity);
        std::string why;
        // The key file stays valid throughout. Each refusal must give null and name the identity
        // file in its reason, so that the user knows which of the two files is wrong.
        EXPECT_EQ(LoadLabServerIdentity(lab.keyPath, lab.key, why), nullptr);
        EXPECT_NE(why.find(kLabServerIdentityName), std::string::npos) << why;
    }
}

}  // namespace
