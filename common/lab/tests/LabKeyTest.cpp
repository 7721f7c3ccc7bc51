// SPDX-License-Identifier: GPL-3.0-or-later
// The key file: its strict reader, its writer, where a program finds it,
// and the making of a new lab.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "LabTestSupport.h"
#include "lab/LabKey.h"
#include "lab/SecureChannel.h"

namespace {

// Checks the lab key code from plain text up to files on disk. Texts built from the constants
// below go straight to ParseLabKey, then to LoadLabKey as files in a TempFolder, where a file that
// can't be read and a malformed one must give different results. ChooseLabKeyFile runs against a
// controlled environment variable and, in a forked child, a private /etc. The last tests make labs
// through TestLab and check file modes, the refusal to overwrite, and the match between a key and
// its server identity.
const std::string kSecretHex(64, 'a');
const std::string kServerHex = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
const std::string kGood =
    "vantrel-lab-key 1\nsecret " + kSecretHex + "\nserver " + kServerHex + "\n";

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    const char* reasonHas;  // a piece of the reason when not ok
};

std::vector<ParseCase> ParseCases() {
    std::string crlf = "vantrel-lab-key 1\r\nsecret " + kSecretHex + "\r\nserver " + kServerHex;
    std::string binary = kGood;
    binary[30] = '\0';
    // Fields may come in either order, which the third case covers by putting server first. The
    // "too long" case pads with '#', which would otherwise pass as a comment, so only the size can
    // make it fail.
    return {
        {"good", kGood, true, ""},
        {"crlf and no last newline", crlf, true, ""},
        {"comments, blank lines, trailing blanks",
         "# a lab\n\nvantrel-lab-key 1 \n# secret below\nserver " + kServerHex + "\t\nsecret " +
             kSecretHex + "\n\n",
         true, ""},
        {"byte-order mark", "\xEF\xBB\xBF" + crlf, true, ""},
        {"byte-order mark later", kGood + "\xEF\xBB\xBF\n", false, "line 4: not plain ASCII"},
        {"empty", "", false, "empty"},
        {"only comments", "# nothing\n", false, "empty"},
        {"no magic line", "secret " + kSecretHex + "\nserver " + kServerHex + "\n", false,
         "line 1: not a lab key file"},
        {"other version", "vantrel-lab-key 2\nsecret " + kSecretHex + "\n", false,
         "unsupported key file version"},
        {"missing secret", "vantrel-lab-key 1\nserver " + kServerHex + "\n", false,
         "no \"secret\" line"},
        {"missing server", "vantrel-lab-key 1\nsecret " + kSecretHex + "\n", false,
         "no \"server\" line"},
        {"bad hex", "vantrel-lab-key 1\nsecret " + std::string(63, 'a') + "g\n", false,
         "line 2: \"secret\" must be followed by 64 hex digits"},
        {"short", "vantrel-lab-key 1\nsecret " + std::string(62, 'a') + "\n", false,
         "line 2: \"secret\""},
        {"long", "vantrel-lab-key 1\nserver " + kServerHex + "00\n", false, "line 2: \"server\""},
        {"no value", "vantrel-lab-key 1\nsecret\n", false, "line 2: \"secret\""},
        {"two values", "vantrel-lab-key 1\nsecret " + kSecretHex + " " + kSecretHex + "\n", false,
         "line 2"},
        {"twice", kGood + "secret " + kSecretHex + "\n", false, "line 4: \"secret\" given twice"},
        {"extra field", kGood + "colour blue\n", false, "line 4: unknown field"},
        {"binary junk", binary, false, "line 2: not plain ASCII text"},
        {"high bytes", kGood + "# caf\xc3\xa9\n", false, "line 4: not plain ASCII text"},
        {"too long", kGood + std::string(kMaxLabKeyFileBytes, '#'), false, "longer than 4096"},
    };
}

TEST(LabKeyParse, TableOfFiles) {
    for (const ParseCase& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        LabKey key;
        std::string why;
        EXPECT_EQ(ParseLabKey(c.text, key, why), c.ok) << why;
        if (c.ok) {
            // The digit pair "aa" gives 0xaa. The fingerprint starts 00 11 and ends ff, so bytes 1
            // and 31 show that digits are paired from the start and that the last byte is filled.
            EXPECT_EQ(key.secret[0], 0xaa);
            EXPECT_EQ(key.serverFingerprint[1], 0x11);
            EXPECT_EQ(key.serverFingerprint[31], 0xff);
        } else {
            EXPECT_NE(why.find(c.reasonHas), std::string::npos) << why;
            // A reason has to fit on one line, whatever the file held.
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
            // Eight a's in a row can only come from the secret, since the fingerprint has at most
            // two together. The "bad hex" case, with 63 of them, would show a reason that quotes
            // the value.
            EXPECT_EQ(why.find(std::string(8, 'a')), std::string::npos) << "no secret in " << why;
        }
    }
}

TEST(LabKeyParse, FormatReadsBack) {
    LabKey key;
    for (size_t i = 0; i < key.secret.size(); ++i) {
        // The secret gets 0, 7, 14 up to 217 and the fingerprint 255 down to 224. The ranges don't
        // overlap, so swapped fields would fail, and values below 16 need their leading zero digit
        // written.
        key.secret[i] = static_cast<uint8_t>(i * 7);
        key.serverFingerprint[i] = static_cast<uint8_t>(255 - i);
    }
    std::string text = FormatLabKey(key);
    LabKey back;
    std::string why;
    ASSERT_TRUE(ParseLabKey(text, back, why)) << why;
    EXPECT_EQ(back.secret, key.secret);
    EXPECT_EQ(back.serverFingerprint, key.serverFingerprint);
}

TEST(LabKeyLoad, MissingFileIsUnreadableAndLongFileMalformed) {
    TempFolder folder;
    LabKey key;
    std::string why;
    EXPECT_EQ(LoadLabKey(folder.path + "/none.key", key, why), LabKeyLoad::Unreadable);
    EXPECT_NE(why.find("none.key"), std::string::npos) << why;
    std::string path = folder.path + "/big.key";
    // About 8 KB, well over the limit. The padding is a comment line, so the length alone makes
    // the file malformed.
    WriteTextFile(path, kGood + std::string(8000, '#'));
    EXPECT_EQ(LoadLabKey(path, key, why), LabKeyLoad::Malformed);
    EXPECT_NE(why.find("longer than"), std::string::npos) << why;
    // Writing to the same path truncates the long file first, so the load sees only the good text.
    WriteTextFile(path, kGood);
    EXPECT_EQ(LoadLabKey(path, key, why), LabKeyLoad::Loaded) << why;
}

// The variable, set for one test and put back after.
struct Environment {
    std::string saved;
    // Tells a variable that was unset from one that was set but empty; saved is "" in both cases.
    bool had = false;
    explicit Environment(const char* value) {
        const char* now = ::getenv(kLabKeyEnvironment);
        had = now != nullptr;
        // Copied before the variable changes, because setenv and unsetenv may invalidate the
        // pointer that getenv returned.
        saved = had ? now : "";
        // A null value means the test runs with the variable unset, which differs from passing "".
        if (value != nullptr)
            ::setenv(kLabKeyEnvironment, value, 1);
        else
            ::unsetenv(kLabKeyEnvironment);
    }
    ~Environment() {
        if (had)
            ::setenv(kLabKeyEnvironment, saved.c_str(), 1);
        else
            ::unsetenv(kLabKeyEnvironment);
    }
};

TEST(LabKeyChoice, OptionThenVariable) {
    {
        Environment variable("/from/variable.key");
        LabKeyChoice choice = ChooseLabKeyFile("/from/option.key", "");
        EXPECT_EQ(choice.source, LabKeySource::Option);
        EXPECT_EQ(choice.path, "/from/option.key");
        choice = ChooseLabKeyFile("", "");
        EXPECT_EQ(choice.source, LabKeySource::Environment);
        EXPECT_EQ(choice.path, "/from/variable.key");
        // Named but missing: the load says so, not the choice.
        LabKey key;
        std::string why;
        EXPECT_EQ(LoadLabKey(choice.path, key, why), LabKeyLoad::Unreadable);
    }
    // The block above has ended, so its Environment has already put the old value back. A variable
    // set to "" must count as not set. The check is only "not Environment" because the machine may
    // have a system key file of its own.
    Environment empty("");
    EXPECT_NE(ChooseLabKeyFile("", "").source, LabKeySource::Environment);
}

// The system file counts only where it exists. Checked in a child process
// with a mount namespace of its own, /etc a fresh tmpfs there, so the
// machine's /etc is never touched.
TEST(LabKeyChoice, SystemFileOnlyWhenThere) {
    // Cleared before the fork so that the child inherits an environment without the variable,
    // which would otherwise win over the system file.
    Environment none(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through its exit code and leaves by _exit. A gtest assertion here
    // would return into the test runner, and the child would go on to run the remaining tests.
    if (child == 0) {
        // The order matters: first a namespace of its own, then private propagation for the whole
        // tree, then the tmpfs. With shared propagation the new /etc could also appear in the
        // parent's namespace. Exit code 77 tells the parent to skip, as these calls usually need
        // privileges.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0)
            ::_exit(77);
        // The fresh tmpfs is empty, so there is no system file to find yet.
        if (ChooseLabKeyFile("", "").source != LabKeySource::None)
            ::_exit(1);
        ::mkdir("/etc/vantrel", 0755);
        WriteTextFile(kLabKeyDefaultPath, kGood);
        LabKeyChoice choice = ChooseLabKeyFile("", "");
        bool right = choice.source == LabKeySource::SystemFile && choice.path == kLabKeyDefaultPath;
        // The variable and the option still come first.
        ::setenv(kLabKeyEnvironment, "/elsewhere.key", 1);
        // The system file still exists here, so this shows precedence and not just a fallback. The
        // setenv above changes only the child's copy of the environment.
        right = right && ChooseLabKeyFile("", "").source == LabKeySource::Environment &&
                ChooseLabKeyFile("/option.key", "").source == LabKeySource::Option;
        ::_exit(right ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so that fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "mount namespaces are not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: a choice without the file, 2: the file not chosen, or chosen over the variable";
}

mode_t ModeOf(const std::string& path) {
    // The mask drops the file type bits, so a regular file's 0100600 becomes 0600, but keeps
    // setuid, setgid and sticky. A failed stat gives 0, which can't equal the expected 0600.
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

TEST(NewLab, PrivateFilesThatMatch) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    EXPECT_EQ(ModeOf(lab.keyPath), 0600u);
    EXPECT_EQ(ModeOf(LabServerIdentityPath(lab.keyPath)), 0600u);
    EXPECT_EQ(LabServerIdentityPath(lab.keyPath), lab.folder.path + "/lab-server.pem");
    TestLab other;
    ASSERT_TRUE(other.ok) << other.why;
    // A second lab must get its own secret and its own server certificate, not fixed ones.
    EXPECT_NE(other.key.secret, lab.key.secret);
    EXPECT_NE(other.key.serverFingerprint, lab.key.serverFingerprint);
}

TEST(NewLab, NeverOverwrites) {
    TestLab lab;
    ASSERT_TRUE(lab.ok) << lab.why;
    // Taken from the key TestLab loaded, before the second CreateNewLab. Comparing the formatted
    // text afterwards covers the secret and the fingerprint together.
    std::string keyBefore = FormatLabKey(lab.key);
    std::string why;
    EXPECT_FALSE(CreateNewLab(lab.keyPath, why));
    EXPECT_FALSE(why.empty());
    LabKey again;
    ASSERT_EQ(LoadLabKey(lab.keyPath, again, why), LabKeyLoad::Loaded);
    EXPECT_EQ(FormatLabKey(again), keyBefore);

    // An identity alone in the way: the key file is not made either.
    TempFolder folder;
    std::string keyPath = folder.path + "/lab.key";
    WriteTextFile(LabServerIdentityPath(keyPath), "in the way");
    EXPECT_FALSE(CreateNewLab(keyPath, why));
    EXPECT_FALSE(std::filesystem::exists(keyPath));
    // A key alone in the way: no identity is left behind.
    TempFolder second;
    keyPath = second.path + "/lab.key";
    WriteTextFile(keyPath, kGood);
    EXPECT_FALSE(CreateNewLab(keyPath, why));
    EXPECT_FALSE(std::filesystem::exists(LabServerIdentityPath(keyPath)));
}

TEST(NewLab, IdentityOfAnotherLabIsRefused) {
    TestLab lab;
    TestLab other;
    ASSERT_TRUE(lab.ok && other.ok) << lab.why << other.why;
    std::string why;
    // The identity file itself is intact; only the fingerprint in the other lab's key differs, so
    // the reason must speak of a mismatch.
    EXPECT_EQ(LoadLabServerIdentity(lab.keyPath, other.key, why), nullptr);
    EXPECT_NE(why.find("not the one the lab key names"), std::string::npos) << why;
    // Now the key is the right one and the identity file is unreadable as such, which must also
    // give null and a reason.
    WriteTextFile(LabServerIdentityPath(lab.keyPath), "junk");
    EXPECT_EQ(LoadLabServerIdentity(lab.keyPath, lab.key, why), nullptr);
    EXPECT_FALSE(why.empty());
}

}  // namespace
