// SPDX-License-Identifier: GPL-3.0-or-later
// The log on Windows: VantrelClient.log in the user's temporary folder, what
// another program or a missing folder does to it, and the program's own
// folder. (Lines and limits: LogCommonTest.cpp.)
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "PrivateTemp.h"
#include "TestSupport.h"
#include "core/ClientLog.h"
#include "core/KernelServices.h"
#include "core/ServerAddress.h"

namespace {

// Googletest builds a new fixture for each test and runs SetUp after the members exist, so the log
// is reset with the private temporary folder already in place.
struct WinLogTest : ::testing::Test {
    PrivateTemp temp;
    void SetUp() override { ResetLogForTesting(); }
};

TEST_F(WinLogTest, TheLogLivesInTheTemporaryFolder) {
    EXPECT_EQ(ClientLogFolder(), temp.dir.path);
    EXPECT_EQ(ClientLogPath(), temp.LogPath());
}

// Another program holding the file without sharing it: the line is lost, the
// call returns, and the next call writes again.
TEST_F(WinLogTest, ALockedFileLosesTheLineOnly) {
    LogPrintf("before");
    std::string narrow = temp.LogPath();
    // Each byte becomes one wide character, which gives the same path only while it is plain
    // ASCII.
    std::wstring path(narrow.begin(), narrow.end());
    // Share mode 0 refuses other opens until the handle is closed. It also fails while someone
    // else has the file open, so the assertion below shows that LogPrintf keeps no handle between
    // calls.
    HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LogPrintf("while locked");
    ::CloseHandle(held);
    LogPrintf("after");
    std::string text = ReadWholeFile(temp.LogPath());
    EXPECT_NE(text.find("  before\r\n"), std::string::npos);
    EXPECT_EQ(text.find("while locked"), std::string::npos);
    EXPECT_NE(text.find("  after\r\n"), std::string::npos);
}

TEST_F(WinLogTest, AMissingTemporaryFolderLosesTheLineOnly) {
    std::string missing = temp.dir.path + "gone\\";
    std::wstring wide(missing.begin(), missing.end());
    ::SetEnvironmentVariableW(L"TMP", wide.c_str());
    ::SetEnvironmentVariableW(L"TEMP", wide.c_str());
    // The folder does not exist yet, so no file can be created in it. The next call, after the
    // folder is made, has to create the file itself.
    LogPrintf("lost");
    ASSERT_TRUE(::CreateDirectoryW(wide.c_str(), nullptr));
    LogPrintf("kept");
    EXPECT_EQ(ReadWholeFile(missing + "VantrelClient.log").find("lost"), std::string::npos);
    EXPECT_NE(ReadWholeFile(missing + "VantrelClient.log").find("  kept\r\n"), std::string::npos);
}

TEST(WinProgramFolder, IsTheFolderOfThisProgram) {
    std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    // Opening the test's own executable ties the folder to this program, not just to some existing
    // folder. The name has to match the built test's file name.
    std::FILE* self = OpenForReading(folder + "core_log_test.exe");
    EXPECT_NE(self, nullptr);
    if (self != nullptr)
        std::fclose(self);
}

}  // namespace
