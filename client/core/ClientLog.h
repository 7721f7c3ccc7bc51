// The client's diagnostic log: one time-stamped line per call appended to
// VantrelClient.log in the log's folder (KernelServices.h), with a copy for
// a developer.
#pragma once

#include <ctime>
#include <string>

#include "core/KernelServices.h"

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of the file: "HH:MM:SS.mmm  message" and LF, every field zero-padded.
std::string FormatLogLine(const tm& local, int milliseconds, const char* message);

// Full path of the log file: ClientLogFolder() + "VantrelClient.log".
std::string ClientLogPath();

// Tests only: sets the message count back to 0.
void ResetLogForTesting();
