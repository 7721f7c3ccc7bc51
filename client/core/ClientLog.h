// The client's diagnostic log: one time-stamped line per call appended to
// VantrelClient.log in the log's folder, with a copy on stderr (Linux) or
// the debugger output (Windows).
#pragma once

#include <ctime>
#include <string>

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of the file: "HH:MM:SS.mmm  message" and LF, every field zero-padded.
std::string FormatLogLine(const tm& local, int milliseconds, const char* message);

// The log's folder, ending in its separator: on Linux
// $XDG_STATE_HOME/vantrel/, else ~/.local/state/vantrel/ (kept across
// logouts), empty (the current folder) without a home; on Windows the
// user's temporary folder, empty (the current folder) when the query fails.
std::string ClientLogFolder();

// Full path of the log file: ClientLogFolder() + "VantrelClient.log".
std::string ClientLogPath();

// Tests only: sets the message count back to 0.
void ResetLogForTesting();
