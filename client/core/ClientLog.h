// The client's diagnostic log: one time-stamped line per call appended to
// VantrelClient.log in the user's temporary folder, with a copy on stderr.
#pragma once

#include <ctime>
#include <string>

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of the file: "HH:MM:SS.mmm  message" and LF, every field zero-padded.
std::string FormatLogLine(const tm& local, int milliseconds, const char* message);

// Full path of the log file: $TMPDIR, else $XDG_RUNTIME_DIR, else /tmp.
std::string ClientLogPath();

// Tests only: sets the message count back to 0.
void ResetLogForTesting();
