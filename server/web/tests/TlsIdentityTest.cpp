// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTPS certificate: made once in the state folder, kept across starts,
// an administrator's pair preferred, and the printed fingerprint the one
// browsers show.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "web/TlsIdentity.h"

namespace {

// The tests run LoadOrCreateTlsIdentity on real folders under a scratch root and hold its results
// against what the openssl tool reads from the same certificate file. The tool's text comes
// through this helper, which collects a command's standard output until end of file. When the pipe
// cannot be opened the result is empty, so the searches in it fail and the test with them.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        out += buffer;
    ::pclose(pipe);
    return out;
}

struct TlsIdentityTest : ::testing::Test {
    std::filesystem::path root;
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vantrel-tls-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST_F(TlsIdentityTest, MadeOnceKeptPrivateAndFingerprintMatchesOpenssl) {
    std::string state = root / "state/vantrel";
    TlsIdentity first;
    // Neither folder exists yet: no-admin is never made, which leaves the state folder as the
    // source, and its parent is missing too.
    ASSERT_TRUE(LoadOrCreateTlsIdentity(root / "no-admin", state, first));
    EXPECT_EQ(first.certificateFile, state + "/cert.pem");
    struct stat key {};
    ASSERT_EQ(::stat(first.keyFile.c_str(), &key), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner alone.
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    std::string openssl =
        Output("openssl x509 -noout -fingerprint -sha256 -in " + first.certificateFile);
    // openssl prints a label, then "=" and the digest; the "=" in front ties the match to the
    // digest's start.
    EXPECT_NE(openssl.find("=" + first.fingerprint), std::string::npos) << openssl;
    std::string text = Output("openssl x509 -noout -text -in " + first.certificateFile);
    EXPECT_NE(text.find("DNS:localhost"), std::string::npos) << text;
    EXPECT_NE(text.find("IP Address:127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("TLS Web Server Authentication"), std::string::npos) << text;

    TlsIdentity second;
    ASSERT_TRUE(LoadOrCreateTlsIdentity(root / "no-admin", state, second));
    EXPECT_EQ(second.fingerprint, first.fingerprint) << "the certificate is kept across starts";

    // An administrator's pair wins over the one made here.
    std::filesystem::create_directories(root / "admin");
    // The administrator's pair is a copy of the first, so its fingerprint is equal and only the
    // path shows which pair was loaded.
    std::filesystem::copy_file(first.certificateFile, root / "admin/cert.pem");
    std::filesystem::copy_file(first.keyFile, root / "admin/key.pem");
    // Must come after the copies, which read from this folder, and before the load, so that a
    // folder found afterwards could only be newly made.
    std::filesystem::remove_all(state);
    TlsIdentity admin;
    ASSERT_TRUE(LoadOrCreateTlsIdentity(root / "admin", state, admin));
    EXPECT_EQ(admin.certificateFile, (root / "admin/cert.pem").string());
    EXPECT_EQ(admin.fingerprint, first.fingerprint);
    EXPECT_FALSE(std::filesystem::exists(state))
        << "nothing is made when the administrator's pair is there";
}

TEST_F(TlsIdentityTest, StateFolderFollowsSystemdThenXdgThenHome) {
    ::setenv("STATE_DIRECTORY", "/var/lib/vantrel:/var/lib/other", 1);
    // Of the colon-separated list the first entry is taken as it stands, while the two fallbacks
    // below have a vantrel folder appended.
    EXPECT_EQ(ServerStateFolder(), "/var/lib/vantrel");
    ::unsetenv("STATE_DIRECTORY");
    ::setenv("XDG_STATE_HOME", "/x/state", 1);
    EXPECT_EQ(ServerStateFolder(), "/x/state/vantrel");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", "/home/teacher", 1);
    EXPECT_EQ(ServerStateFolder(), "/home/teacher/.local/state/vantrel");
}

}  // namespace
