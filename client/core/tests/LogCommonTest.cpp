// SPDX-License-Identifier: GPL-3.0-or-later
// The log's lines and limits, the same on Linux and Windows; only the line
// end differs (kLogLineEnd).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/ClientLog.h"

namespace {

// Checks the log from outside: each test writes through LogPrintf, then reads the whole file back
// and looks at its lines. The path comes from the fixture's PrivateLog, Lines cuts the text at
// kLogLineEnd, and StampedLine checks a line's time stamp and hands back the message behind it.
// Reading must wait until the writers are done, so the threaded test joins its threads first.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    const std::string end = kLogLineEnd;
    size_t from = 0;
    for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + end.size();
    }
    EXPECT_EQ(from, text.size()) << "the last line ends like the others";
    return lines;
}

// "HH:MM:SS.mmm  message": true when the stamp has exactly that shape.
// (Written out by hand: GCC 12 warns inside <regex> in optimised sanitizer
// builds.)
bool StampedLine(const std::string& line, std::string& message) {
    // A '0' here stands for any digit and the other characters for themselves. The shape is 14
    // characters long, two spaces included, which is the 14 that the tests below cut off.
    const std::string shape = "00:00:00.000  ";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i])
            return false;
    }
    message = line.substr(shape.size());
    return true;
}

struct LogLimitsTest : ::testing::Test {
    PrivateLog log;
    std::vector<std::string> LogLines() { return Lines(ReadWholeFile(log.LogPath())); }
};

TEST_F(LogLimitsTest, LinesAreStampedAndAppendedToWhatEarlierRunsLeft) {
    LogPrintf("Network: connected to %s", "10.0.0.5");
    // Without this both lines would come from one run, and the test would not show that an
    // existing file is kept.
    ResetLogForTesting();  // as a new run of the program would start
    LogPrintf("second %d", 2);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    std::string message;
    ASSERT_TRUE(StampedLine(lines[0], message)) << lines[0];
    EXPECT_EQ(message, "Network: connected to 10.0.0.5");
    ASSERT_TRUE(StampedLine(lines[1], message)) << lines[1];
    EXPECT_EQ(message, "second 2");
}

TEST_F(LogLimitsTest, LongMessageIsCutTo599Bytes) {
    LogPrintf("%s", std::string(1000, 'x').c_str());
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(14), std::string(599, 'x'));
}

TEST_F(LogLimitsTest, OnlyTheFirst3000MessagesAreRecorded) {
    for (int i = 1; i <= 3001; ++i)
        LogPrintf("m%d", i);
    // Messages 3001 and "later" are both over the limit. With m3000 as the last line, neither they
    // nor any notice about the limit were written.
    LogPrintf("later");
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.back().substr(14), "m3000");
}

// Lines from several threads never mix and none is lost.
TEST_F(LogLimitsTest, ConcurrentCallersWriteWholeLines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                LogPrintf("Capture: thread %d line %d", t, i);
        });
    }
    for (auto& t : threads)
        t.join();
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 800u);
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        std::string message;
        ASSERT_TRUE(StampedLine(line, message)) << line;
        seen.insert(message);
    }
    // The set hides duplicates, but 800 lines holding all 4 * 200 different messages leave no room
    // for one.
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 200; ++i) {
            std::string expected =
                "Capture: thread " + std::to_string(t) + " line " + std::to_string(i);
            ASSERT_EQ(seen.count(expected), 1u) << expected;
        }
    }
}

}  // namespace
