// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel services the client core needs besides sockets: how a log line
// reaches its file and the debugger, the local clock, opening a file.
// KernelServicesPosix.cpp and KernelServicesWin32.cpp implement these and
// the two folder queries declared where they are used: ClientLogFolder
// (ClientLog.h) and ProgramFolder (ServerAddress.h). Paths are UTF-8 and
// folders end in the platform's separator.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// Appends one formatted line (ending in LF) to the log file at path, which is
// opened and closed again for this line; false when it cannot be opened.
bool AppendLogLine(const std::string& path, const std::string& line);

// The message's copy for a developer: stderr on Linux, the debugger output on
// Windows.
void WriteDebugCopy(const char* message);

// The wall-clock time of day in the local time zone.
void LocalTimeNow(tm& local, int& milliseconds);

// A file opened for binary reading, not inherited by child programs, or null.
std::FILE* OpenForReading(const std::string& path);

// The file that opening path reaches, with symbolic links followed; for a
// link whose file is missing, where the link points. path itself when
// neither can be told (and always on Windows, whose installs use no links).
std::string ResolvedPath(const std::string& path);

// Who sits at this machine, for ClientHello (UTF-8, uncleaned, may be
// empty): the machine's name, and the logged-in user's display name where
// the system keeps one, else the login name.
std::string LocalMachineName();
std::string LocalUserName();
