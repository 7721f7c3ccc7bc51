// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClientLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// The final LF ends a line and does not start an empty one: "a\nb\n" gives 2 lines and empty text
// gives none. Line counts can therefore be compared directly with the number of messages logged.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Splits "HH:MM:SS.mmm  message" into the seconds of the day and the
// message; false when the stamp does not have exactly that shape. (Written
// out by hand: GCC 12 warns inside <regex> in optimised sanitizer builds.)
bool SplitStampedLine(const std::string& line, int& secondsOfDay, std::string& message) {
    // Each '0' stands for any digit; every other character, the two trailing spaces included, must
    // match as it is.
    const std::string shape = "00:00:00.000  ";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i])
            return false;
    }
    // Reads two digits at an offset, which is valid only after the loop has proved them digits.
    // "09:05:03.007" gives 9 * 3600 + 5 * 60 + 3 = 32703; the milliseconds are checked for shape
    // but not returned.
    auto number = [&](size_t at) { return (line[at] - '0') * 10 + (line[at + 1] - '0'); };
    secondsOfDay = number(0) * 3600 + number(3) * 60 + number(6);
    // An LF still at the end of the line stays in the message, so a caller passing the raw file
    // text must expect it there.
    message = line.substr(shape.size());
    return true;
}

// Points the log at a private folder and sends stderr (the debugger copy)
// to a file the test can read.
struct LogTest : ::testing::Test {
    TempDir dir;
    TempDir errDir;
    int savedStderr = -1;

    void SetUp() override {
        // With an empty path XDG_STATE_HOME would be empty too, and ClientLogPath would then
        // choose the home folder: the tests would write into the user's real log.
        ASSERT_FALSE(dir.path.empty());
        ::setenv("XDG_STATE_HOME", dir.path.c_str(), 1);
        // Without this, messages logged by an earlier test in the same process would count towards
        // the limit of 3000.
        ResetLogForTesting();
        std::fflush(stderr);
        // Keeps the original stderr open under another number so that TearDown can put it back.
        savedStderr = ::dup(2);
        int err = ::open((errDir.path + "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::close(err);
    }
    void TearDown() override {
        // Flushed while descriptor 2 still leads to the test's file, so that nothing buffered
        // turns up on the real stderr.
        std::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        ::unsetenv("XDG_STATE_HOME");
        ResetLogForTesting();
    }
    std::string LogPath() const { return dir.path + "vantrel/VantrelClient.log"; }
    std::string LogText() { return ReadWholeFile(LogPath()); }
    // Returns everything sent to stderr since SetUp, not just the latest message.
    std::string DebugText() {
        std::fflush(stderr);
        return ReadWholeFile(errDir.path + "stderr");
    }
};

TEST_F(LogTest, LineHasZeroPaddedLocalTimeTwoSpacesAndLf) {
    // The log reads CLOCK_REALTIME; time() reads a coarser clock that can
    // still show the second before.
    auto realNow = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    // The clock is read on both sides of the call, so the stamp has to lie between the two
    // readings, however slow the machine is.
    time_t before = realNow();
    LogPrintf("Network: connected to %s", "10.0.0.5");
    time_t after = realNow();
    std::string text = LogText();
    int seconds = 0;
    std::string message;
    // The whole file is passed as one line. The exact comparison of the message below then also
    // proves that nothing follows the first LF.
    ASSERT_TRUE(SplitStampedLine(text, seconds, message)) << text;
    EXPECT_EQ(message, "Network: connected to 10.0.0.5\n");
    auto secondsOfDay = [](time_t t) {
        tm local{};
        localtime_r(&t, &local);
        return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    };
    int lo = secondsOfDay(before), hi = secondsOfDay(after);
    // If midnight falls between the readings, lo is 86399 and hi is 0. No second satisfies both
    // bounds then, so a stamp at or after lo, or at or before hi, is accepted.
    EXPECT_TRUE(lo <= hi ? (seconds >= lo && seconds <= hi) : (seconds >= lo || seconds <= hi))
        << text;
    // The debugger copy carries the message and LF without the time stamp.
    EXPECT_EQ(DebugText(), "Network: connected to 10.0.0.5\n");
}

// The debugger copy has the log's limits: cut to 599 bytes, the first 3000
// messages. (The log's own are in LogCommonTest.cpp.)
TEST_F(LogTest, DebugCopyIsCutAndCountedLikeTheLog) {
    LogPrintf("%s", std::string(1000, 'x').c_str());
    for (int i = 2; i <= 3001; ++i)
        LogPrintf("m%d", i);
    std::vector<std::string> debug = Lines(DebugText());
    ASSERT_EQ(debug.size(), 3000u);
    EXPECT_EQ(debug.front(), std::string(599, 'x'));
    EXPECT_EQ(debug.back(), "m3000");
}

// A file that cannot be opened (or must not be) loses the line, keeps the
// debugger copy, and the next call tries again.
TEST_F(LogTest, RefusedOpenLosesTheLineButNotTheProgram) {
    const std::string log = LogPath();
    // The log's folder is made beforehand so that each case can place its obstacle exactly where
    // the log file belongs.
    ASSERT_EQ(::mkdir((dir.path + "vantrel").c_str(), 0700), 0);
    // Serves twice: as the file a followed symbolic link would damage, and as the plain file
    // standing where the state folder should be.
    const std::string target = dir.path + "victim";
    struct Case {
        const char* name;
        std::function<bool()> arrange;  // false: cannot be arranged here
        std::function<void()> undo;
    } cases[] = {
        {"planted symbolic link", [&] { return ::symlink(target.c_str(), log.c_str()) == 0; },
         [&] { ::unlink(log.c_str()); }},
        {"file of another user",
         [&] {
             WriteWholeFile(log, "");
             return ::chown(log.c_str(), 65534, 65534) == 0;  // needs root
         },
         [&] { ::unlink(log.c_str()); }},
        {"a planted FIFO", [&] { return ::mkfifo(log.c_str(), 0600) == 0; },
         [&] { ::unlink(log.c_str()); }},
        {"a folder in the way", [&] { return ::mkdir(log.c_str(), 0700) == 0; },
         [&] { ::rmdir(log.c_str()); }},
        {"a state folder that cannot be made (a file in the way)",
         [&] { return ::setenv("XDG_STATE_HOME", (dir.path + "victim").c_str(), 1) == 0; },
         [&] { ::setenv("XDG_STATE_HOME", dir.path.c_str(), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(target, "");
        if (!c.arrange()) {
            // The case that needs root has already created its file when chown fails, so the path
            // is cleared before the next case.
            std::printf("case \"%s\" cannot be arranged here; left out\n", c.name);
            ::unlink(log.c_str());
            continue;
        }
        // Opening a FIFO for writing blocks until a reader appears. The call runs on its own
        // thread so that such a hang is reported after 10 s.
        auto call = std::async(std::launch::async, [&] { LogPrintf("Decoder: lost %s", c.name); });
        if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "LogPrintf blocked";
            // Give a writer stuck on a FIFO a reader so the test can end.
            ::close(::open(log.c_str(), O_RDONLY | O_NONBLOCK));
        }
        call.wait();
        EXPECT_EQ(ReadWholeFile(target), "");
        struct stat st {};
        // lstat does not follow links, so only a regular file at the log path itself is read here.
        // Reading the FIFO could block.
        if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(ReadWholeFile(log), "");
        }
        // Searched for rather than compared, because the debugger output of the earlier cases is
        // still in the file.
        EXPECT_NE(DebugText().find(std::string("Decoder: lost ") + c.name), std::string::npos);
        c.undo();
        LogPrintf("Decoder: back");
        // Exactly one line shows that logging recovered without a restart and that the refused
        // message was not kept and written later.
        EXPECT_EQ(Lines(LogText()).size(), 1u);
        ::unlink(log.c_str());
    }
}

// The debugger copy goes to stderr; when that is a pipe nobody reads any
// more, logging must neither end the program nor leave a signal behind.
TEST_F(LogTest, DebugCopyIntoAClosedPipeDoesNotEndTheProgram) {
    int fds[2];
    // Once the read end is closed, a write to this pipe fails with EPIPE and raises SIGPIPE, whose
    // default action ends the process.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::fflush(stderr);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    sigset_t before;
    // A null new set changes nothing and only reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);

    LogPrintf("Network: disconnected");
    // The second message shows that the logger still works after its first write to the dead pipe.
    LogPrintf("Network: connected to %s", "10.0.0.5");

    sigset_t after, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE)) << "mask restored";
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(14), "Network: connected to 10.0.0.5");
}

TEST(LogLine, EveryFieldIsZeroPadded) {
    struct Case {
        int hour, minute, second, ms;
        const char* expected;
    } cases[] = {
        {9, 5, 3, 7, "09:05:03.007  Capture: x\n"},
        {0, 0, 0, 0, "00:00:00.000  Capture: x\n"},
        {23, 59, 59, 999, "23:59:59.999  Capture: x\n"},
    };
    for (const Case& c : cases) {
        tm local{};
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        EXPECT_EQ(FormatLogLine(local, c.ms, "Capture: x"), c.expected);
    }
}

// The log lasts across logouts: the XDG state folder, else the home's.
TEST(LogPath, StateFolderChoice) {
    const char* home = std::getenv("HOME");
    // Copied because the setenv and unsetenv calls below may invalidate the pointer from getenv.
    const std::string savedHome = home != nullptr ? home : "";
    struct Case {
        const char* state;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/srv/state", "/home/kim", "/srv/state/vantrel/VantrelClient.log"},
        {"/srv/state//", nullptr, "/srv/state/vantrel/VantrelClient.log"},
        {"", "/home/kim", "/home/kim/.local/state/vantrel/VantrelClient.log"},
        {nullptr, "/home/kim/", "/home/kim/.local/state/vantrel/VantrelClient.log"},
        // relative values are invalid by the XDG rules
        {"state", "/home/kim", "/home/kim/.local/state/vantrel/VantrelClient.log"},
    };
    for (const Case& c : cases) {
        // A null entry removes the variable, while "" leaves it set but empty; both must lead to
        // the home folder.
        c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(ClientLogPath(), c.expected) << (c.state ? c.state : "(unset)");
    }
    // Without HOME the account's home folder is used.
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    std::string account = entry->pw_dir;
    // For an account whose home is "/", the slash is dropped so that the expected path does not
    // begin with "//".
    EXPECT_EQ(ClientLogPath(),
              (account == "/" ? "" : account) + "/.local/state/vantrel/VantrelClient.log");
    savedHome.empty() ? ::unsetenv("HOME") : ::setenv("HOME", savedHome.c_str(), 1);
}

// The first line creates the missing folders private to the user (0700) and
// the file 0600; an existing folder is used as it is.
TEST_F(LogTest, CreatesMissingStateFoldersPrivate) {
    const std::string state = dir.path + "home/.local/state";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::umask(0022);
    // Under umask 0022 a folder made with 0777 would end as 0755 and a file made with 0666 as
    // 0644, so the modes checked below have to come from the log itself.
    LogPrintf("Network: first");
    for (const std::string& folder :
         {dir.path + "home", dir.path + "home/.local", state, state + "/vantrel"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    struct stat st {};
    ASSERT_EQ(::stat((state + "/vantrel/VantrelClient.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    LogPrintf("Network: second");
    EXPECT_EQ(Lines(ReadWholeFile(state + "/vantrel/VantrelClient.log")).size(), 2u);
}

}  // namespace
