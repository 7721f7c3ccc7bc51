// The log on Windows: VantrelClient.log in the user's temporary folder, text
// mode line ends, the limits; and the program's own folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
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

// The stamp has 12 characters, as in 12:34:56.789, and two spaces follow, so a message starts at
// offset 14. regex_match must cover the whole text, so a second line or a bare line feed fails the
// test.
TEST_F(WinLogTest, LinesAreTimeStampedAndEndInCarriageReturnLineFeed) {
    LogPrintf("Network: connected to %s", "10.0.0.5");
    std::string text = ReadWholeFile(temp.LogPath());
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(
            R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}  Network: connected to 10\.0\.0\.5\r\n)")))
        << text;
}

TEST_F(WinLogTest, LinesAreAppendedToWhatEarlierRunsLeft) {
    WriteWholeFile(temp.LogPath(), "earlier run\r\n");
    LogPrintf("first");
    LogPrintf("second");
    std::string text = ReadWholeFile(temp.LogPath());
    // Searching backwards from position 0 can match only at the start, which proves the old text
    // was not overwritten.
    ASSERT_EQ(text.rfind("earlier run\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("  first\r\n"), std::string::npos);
    EXPECT_NE(text.find("  second\r\n"), std::string::npos);
}

TEST_F(WinLogTest, LongMessagesAreCutTo599Bytes) {
    LogPrintf("%s", std::string(1000, 'x').c_str());
    std::string text = ReadWholeFile(temp.LogPath());
    // substr(14) throws on a shorter text, so a missing line has to end the test here. The full
    // line is 14 + 599 + 2 = 615 bytes.
    ASSERT_GT(text.size(), 14u);
    EXPECT_EQ(text.substr(14), std::string(599, 'x') + "\r\n");
}

TEST_F(WinLogTest, TheFirst3000MessagesAreKept) {
    for (int i = 1; i <= 3001; ++i)
        LogPrintf("m%d", i);
    std::string text = ReadWholeFile(temp.LogPath());
    size_t lines = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++lines;
    // The count alone would not tell which message was dropped; the two searches show that it is
    // the last one, number 3001.
    EXPECT_EQ(lines, 3000u);
    EXPECT_NE(text.find("  m3000\r\n"), std::string::npos);
    EXPECT_EQ(text.find("  m3001\r\n"), std::string::npos);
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
