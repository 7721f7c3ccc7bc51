// SPDX-License-Identifier: GPL-3.0-or-later
// Where the desktop's remembered answers are kept, and that each monitor
// choice keeps its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/RestoreTokens.h"

namespace {

// The variables are put back as they were: the log of the other tests in
// this program lives under XDG_STATE_HOME too.
struct TokenFolder : ::testing::Test {
    std::string root;
    std::string savedState;
    std::string savedHome;
    bool hadState = false;
    void SetUp() override {
        const char* state = std::getenv("XDG_STATE_HOME");
        hadState = state != nullptr;
        savedState = hadState ? state : "";
        const char* home = std::getenv("HOME");
        savedHome = home != nullptr ? home : "";
        char pattern[] = "/tmp/restore-token-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        if (hadState)
            setenv("XDG_STATE_HOME", savedState.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        setenv("HOME", savedHome.c_str(), 1);
    }
};

TEST_F(TokenFolder, StateHomeFirstElseHome) {
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    EXPECT_EQ(RestoreTokenFolder(), root + "/state/vantrel");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(RestoreTokenFolder(), root + "/.local/state/vantrel");
    // A relative state folder is not one to trust.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(RestoreTokenFolder(), root + "/.local/state/vantrel");
}

TEST_F(TokenFolder, EachChoiceKeepsItsOwnTokenPrivately) {
    setenv("XDG_STATE_HOME", (root + "/deep/state").c_str(), 1);
    EXPECT_EQ(LoadRestoreToken("monitor-0_0-1920x1080"), "");
    ASSERT_TRUE(SaveRestoreToken("monitor-0_0-1920x1080", "first-token"));
    ASSERT_TRUE(SaveRestoreToken("monitor-1920_0-1280x720", "second-token"));
    EXPECT_EQ(LoadRestoreToken("monitor-0_0-1920x1080"), "first-token");
    EXPECT_EQ(LoadRestoreToken("monitor-1920_0-1280x720"), "second-token");

    ASSERT_TRUE(SaveRestoreToken("monitor-0_0-1920x1080", "renewed"));
    EXPECT_EQ(LoadRestoreToken("monitor-0_0-1920x1080"), "renewed");

    struct stat info {};
    ASSERT_EQ(stat((root + "/deep/state/vantrel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root + "/deep/state/vantrel/monitor-0_0-1920x1080.token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A key never leaves the folder.
    ASSERT_TRUE(SaveRestoreToken("../../escape", "x"));
    EXPECT_FALSE(std::filesystem::exists(root + "/deep/escape.token"));
    EXPECT_EQ(LoadRestoreToken("../../escape"), "x");

    ASSERT_TRUE(SaveRestoreToken("monitor-0_0-1920x1080", ""));
    EXPECT_EQ(LoadRestoreToken("monitor-0_0-1920x1080"), "");
}

}  // namespace
