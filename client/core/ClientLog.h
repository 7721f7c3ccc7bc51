// SPDX-License-Identifier: GPL-3.0-or-later
// The client's diagnostic log: one time-stamped line per call appended to
// VantrelClient.log in the log's folder, with a copy on stderr (Linux) or
// the debugger output (Windows).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A fault that lasts (no route for a broadcast, a bad server_ip.txt) is met
// again by every reconnect, seconds apart, and would fill the capped log.
// LogOnChange logs message only when it differs from the one last logged
// under key; LogFaultGone forgets key once its fault is gone, so that a
// return of the fault is logged again.
void LogOnChange(const std::string& key, const std::string& message);
void LogFaultGone(const std::string& key);

// Debug lines (per-picture time stamps and the like) are written only when
// the environment has VANTREL_LOG_DEBUG=1; they do not count against the
// cap on ordinary lines. Callers test LogDebugEnabled() before gathering.
bool LogDebugEnabled();
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The monotonic clock in nanoseconds, the time base of the debug stamps
// (one clock for every process of the machine).
int64_t MonotonicNs();

// One line of the file: "HH:MM:SS.mmm  message" and LF, every field zero-padded.
std::string FormatLogLine(const tm& local, int milliseconds, const char* message);

// The log's folder, ending in its separator: on Linux
// $XDG_STATE_HOME/vantrel/, else ~/.local/state/vantrel/ (kept across
// logouts), empty (the current folder) without a home; on Windows the
// user's temporary folder, empty (the current folder) when the query fails.
std::string ClientLogFolder();

// Full path of the log file: ClientLogFolder() + "VantrelClient.log".
std::string ClientLogPath();

// Tests only: sets the message count back to 0 and forgets LogOnChange's
// messages.
void ResetLogForTesting();
// Tests only: debug lines from now on, as with VANTREL_LOG_DEBUG=1.
void EnableLogDebugForTesting();
