// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher password file's mode and links, and the server's
// --set-teacher-password on a terminal (a pty) and from standard input (the
// line itself: TeacherPasswordLineTest.cpp). The program writes the fixed
// path /etc/vantrel, so this test runs in a private mount namespace with
// /etc under an overlay whose changes land in a folder of the test.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "OverlayEtc.h"
#include "ServerProcess.h"
#include "teacher/TeacherPassword.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct TeacherFile : ::testing::Test {
    std::string dir;
    std::string path;
    void SetUp() override {
        char pattern[] = "/tmp/teacher-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/vantrel/teacher.pass";
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(TeacherFile, OwnerOnlyAndNoLinksFollowed) {
    std::string why;
    const mode_t mask = ::umask(0);  // a lax umask must not widen the file
    ASSERT_TRUE(WriteTeacherPasswordFile(path, "pw", why)) << why;
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(path + ".new"));

    // A link where the file goes is refused, and what it points at is left.
    const std::string target = dir + "/elsewhere";
    WriteAll(target, "keep\n");
    fs::remove(path);
    fs::create_symlink(target, path);
    EXPECT_FALSE(WriteTeacherPasswordFile(path, "pw", why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(ReadAll(target), "keep\n");
    EXPECT_EQ(CheckTeacherPasswordFile(path, "pw"), PasswordCheck::Unreadable) << "nor read";

    // A file too long to be a line is not read whole.
    fs::remove(path);
    WriteAll(path, std::string(1 << 20, 'p'));
    EXPECT_EQ(CheckTeacherPasswordFile(path, "pw"), PasswordCheck::Unreadable);
    EXPECT_EQ(CheckTeacherPasswordFile(dir + "/missing", "pw"), PasswordCheck::Unreadable);
}

struct SetPasswordCommand : ::testing::Test {
    static OverlayEtc& Etc() { return OverlayEtc::Shared(); }
    const std::string path = "/etc/vantrel/teacher.pass";
    void SetUp() override {
        if (!Etc().ready)
            GTEST_SKIP() << "no private mount namespace with an overlay here";
        fs::remove(path);
    }
    // Types one line on the program's terminal, Enter as a keyboard sends it.
    static void Type(ServerProcess& server, const std::string& line) {
        const std::string text = line + "\r";
        ASSERT_EQ(::write(server.output, text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
};

TEST_F(SetPasswordCommand, AsksTwiceOnTheTerminalWithoutEchoAndAgainOnAMismatch) {
    ServerProcess server;
    server.options = {"--set-teacher-password"};
    server.cooked = true;  // echo on until the program turns it off
    server.Start(true);
    std::string seen;
    // Waits for a prompt shown after the last answer, then answers it.
    auto answer = [&](const std::string& prompt, const std::string& line) {
        ASSERT_TRUE(server.ReadUntil(prompt)) << seen + server.text;
        seen += server.text;
        server.text.clear();
        Type(server, line);
    };
    answer("new teacher password: ", "첫번째");
    answer("once more: ", "두번째");
    ASSERT_TRUE(server.ReadUntil("the two entries differ"));
    answer("new teacher password: ", "교실-비밀");
    answer("once more: ", "교실-비밀");
    EXPECT_EQ(server.WaitExit(), 0) << server.text;
    seen += server.text;
    EXPECT_NE(seen.find("saved: " + path), std::string::npos) << seen;
    for (const char* typed : {"첫번째", "두번째", "교실-비밀"})
        EXPECT_EQ(seen.find(typed), std::string::npos) << "echoed: " << seen;
    EXPECT_EQ(CheckTeacherPasswordFile(path, "교실-비밀"), PasswordCheck::Match);
    struct stat info {};
    ASSERT_EQ(::lstat((Etc().upper + "/vantrel/teacher.pass").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Ctrl-C at the prompt ends the program and leaves the terminal echoing.
TEST_F(SetPasswordCommand, InterruptedPromptGivesTheEchoBack) {
    ServerProcess server;
    server.options = {"--set-teacher-password"};
    server.cooked = true;
    server.Start(true);
    ASSERT_TRUE(server.ReadUntil("new teacher password: "));
    termios during{};
    ASSERT_EQ(::tcgetattr(server.output, &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u) << "echo on at the prompt";
    ASSERT_EQ(::write(server.output, "\x03", 1), 1);
    EXPECT_EQ(server.WaitExit(), -1) << "not ended by the signal";
    termios after{};
    ASSERT_EQ(::tcgetattr(server.output, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "the terminal was left without echo";
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SetPasswordCommand, ThreeMismatchesEndWithOne) {
    ServerProcess server;
    server.options = {"--set-teacher-password"};
    server.cooked = true;  // echo on until the program turns it off
    server.Start(true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(server.ReadUntil("new teacher password: "));
        server.text.clear();
        Type(server, "a");
        ASSERT_TRUE(server.ReadUntil("once more: "));
        Type(server, "b");
    }
    EXPECT_EQ(server.WaitExit(), 1);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SetPasswordCommand, WithoutATerminalOnlyFromStandardInput) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--set-teacher-password"}, "secret\n", 1, "run it on a terminal"},
        {{"--set-teacher-password", "--password-stdin"}, "", 1, "empty or too long"},
        {{"--set-teacher-password", "--password-stdin"},
         std::string(2000, 'x') + "\n",
         1,
         "empty or too long"},
        {{"--set-teacher-password", "--other"}, "", 2, "usage"},
        {{"--set-teacher-password", "--password-stdin"}, "스크립트 비밀\r\nrest\n", 0, "saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back() + " <<< " + c.input.substr(0, 20));
        ServerProcess server;
        server.options = c.options;
        server.input = c.input;
        server.Start(false);
        EXPECT_EQ(server.WaitExit(), c.exitCode) << server.text;
        EXPECT_NE(server.text.find(c.says), std::string::npos) << server.text;
        EXPECT_EQ(fs::exists(path), c.exitCode == 0);
    }
    EXPECT_EQ(CheckTeacherPasswordFile(path, "스크립트 비밀"), PasswordCheck::Match);
}

TEST_F(SetPasswordCommand, HelpNamesTheCommandAndTheFile) {
    ServerProcess server;
    server.options = {"--help"};
    server.Start(false);
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_NE(server.text.find("--set-teacher-password [--password-stdin]"), std::string::npos);
    EXPECT_NE(server.text.find(path), std::string::npos);
}

}  // namespace
