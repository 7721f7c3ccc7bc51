// The client's diagnostic log: one time-stamped line per call appended to
// VantrelClient.log in the user's temporary folder, with a copy on stderr.
#pragma once

#include <string>

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Full path of the log file: $TMPDIR, else $XDG_RUNTIME_DIR, else /tmp.
std::string ClientLogPath();

// Tests only: sets the message count back to 0.
void ResetLogForTesting();
