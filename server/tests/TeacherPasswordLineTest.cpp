// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher password's stored line, on both platforms' crypto backends
// (OpenSSL; CNG under Wine): a round trip through the file, wrong
// passwords, and every kind of tampering with the line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "teacher/TeacherPassword.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line end as it is stored, on Windows too, so the lengths counted below
// hold on both platforms. A file that can't be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TeacherFile : ::testing::Test {
    // The clock's count in the name gives each test its own folder, which TearDown removes whole.
    fs::path dir;
    std::string path;
    void SetUp() override {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = fs::temp_directory_path() / ("teacher-line-" + std::to_string(stamp));
        path = (dir / "vantrel" / "teacher.pass").string();
        // Only the outer folder is made here. The vantrel folder inside it is left for
        // WriteTeacherPasswordFile to create.
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(TeacherFile, RoundTripWrongPasswordAndTheLine) {
    std::string why;
    ASSERT_TRUE(WriteTeacherPasswordFile(path, "수업 비밀번호 123", why)) << why;
    EXPECT_EQ(CheckTeacherPasswordFile(path, "수업 비밀번호 123"), PasswordCheck::Match);
    // Near misses on purpose: nothing at all, one character less, one more, and one space left
    // out.
    for (const char* wrong : {"", "수업 비밀번호 12", "수업 비밀번호 1234", "수업비밀번호 123"})
        EXPECT_EQ(CheckTeacherPasswordFile(path, wrong), PasswordCheck::Mismatch) << wrong;

    // One line: scheme, 600000 iterations, 16 bytes of salt, 32 of hash.
    const std::string line = ReadAll(path);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.rfind("pbkdf2-sha256$600000$", 0), 0u) << line;
    // The scheme's name has 13 characters, so its '$' is at 13 and the search from 14 finds the
    // one after the iterations, at 20. The salt then starts at 21 and the hash at 46, and the line
    // is 46 + 44 + 1 = 91 characters long.
    const size_t saltAt = line.find('$', 14) + 1, hashAt = line.find('$', saltAt) + 1;
    EXPECT_EQ(hashAt - saltAt - 1, 24u) << "16 bytes in base64";
    EXPECT_EQ(line.size() - hashAt - 1, 44u) << "32 bytes in base64";

    // A fresh salt each time: the same password never gives the same line.
    ASSERT_TRUE(WriteTeacherPasswordFile(path, "수업 비밀번호 123", why));
    EXPECT_NE(ReadAll(path), line);
    EXPECT_EQ(CheckTeacherPasswordFile(path, "수업 비밀번호 123"), PasswordCheck::Match);
}

TEST_F(TeacherFile, TamperedLinesNeverMatch) {
    std::string line;
    ASSERT_TRUE(MakeTeacherPasswordLine("pw", line));
    // The untouched line has to match first, or the refusals below would prove nothing about the
    // changes.
    ASSERT_EQ(CheckTeacherPasswordLine(line, "pw"), PasswordCheck::Match);
    const size_t saltAt = line.find('$', 14) + 1, hashAt = line.find('$', saltAt) + 1;
    // Puts another base64 letter in place of one, so the line stays well formed and must fail as a
    // Mismatch, not as Malformed.
    auto flip = [&](size_t at) {
        std::string t = line;
        t[at] = t[at] == 'A' ? 'B' : 'A';
        return t;
    };
    // Malformed is for a line the reader refuses, Mismatch for one it can read whose hash comes
    // out different. So 600001 iterations is a Mismatch, while 1000 and 99999999 are out of range.
    // "hash cut" drops the newline and four base64 characters, leaving 30 bytes of the 32, and
    // "AAAA" is a salt of 3 bytes.
    struct Case {
        const char* what;
        std::string line;
        PasswordCheck result;
    } cases[] = {
        {"salt changed", flip(saltAt + 3), PasswordCheck::Mismatch},
        {"hash changed", flip(hashAt + 3), PasswordCheck::Mismatch},
        {"fewer iterations", "pbkdf2-sha256$1000$" + line.substr(saltAt), PasswordCheck::Malformed},
        {"too many iterations", "pbkdf2-sha256$99999999$" + line.substr(saltAt),
         PasswordCheck::Malformed},
        {"more iterations", "pbkdf2-sha256$600001$" + line.substr(saltAt), PasswordCheck::Mismatch},
        {"other scheme", "pbkdf2-sha1$" + line.substr(14), PasswordCheck::Malformed},
        {"hash cut", line.substr(0, line.size() - 5), PasswordCheck::Malformed},
        {"short salt", line.substr(0, saltAt) + "AAAA" + line.substr(hashAt - 1),
         PasswordCheck::Malformed},
        {"not base64", line.substr(0, hashAt) + std::string(43, '*') + "=",
         PasswordCheck::Malformed},
        {"empty", "", PasswordCheck::Malformed},
        {"extra field", line.substr(0, line.size() - 1) + "$x\n", PasswordCheck::Malformed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckTeacherPasswordLine(c.line, "pw"), c.result) << c.what << ": " << c.line;
}

}  // namespace
