// The kernel services the client core needs besides sockets: where its log
// goes and how a line reaches it, the program's own folder, the local clock.
// KernelServicesPosix.cpp and KernelServicesWin32.cpp implement it. Paths are
// UTF-8 and folders end in the platform's separator.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// The log's folder: on Linux $XDG_STATE_HOME/vantrel/, else
// ~/.local/state/vantrel/ (kept across logouts), empty (the current folder)
// without a home; on Windows the user's temporary folder, empty when the
// query fails.
std::string ClientLogFolder();

// Appends one formatted line (ending in LF) to the log file at path, which is
// opened and closed again for this line; false when it cannot be opened.
bool AppendLogLine(const std::string& path, const std::string& line);

// The message's copy for a developer: stderr on Linux, the debugger output on
// Windows.
void WriteDebugCopy(const char* message);

// The wall-clock time of day in the local time zone.
void LocalTimeNow(tm& local, int& milliseconds);

// Folder of the running program, or empty when unknown.
std::string ProgramFolder();

// A file opened for binary reading, not inherited by child programs, or null.
std::FILE* OpenForReading(const std::string& path);
