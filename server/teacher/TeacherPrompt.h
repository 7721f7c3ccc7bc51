// SPDX-License-Identifier: GPL-3.0-or-later
// Asking for a password on the terminal without showing it: termios
// (TeacherPromptPosix.cpp) or the Windows console (TeacherPromptWin32.cpp).
#pragma once

#include <cstddef>
#include <string>

// True when standard input is a terminal (on Windows a console).
bool InputIsTerminal();

// Shows prompt on the terminal and reads one line from it with echo off,
// the line break not kept; false at the end of input, on a read error or
// for a line longer than limit bytes. The echo is back on afterwards.
bool ReadHiddenLine(const std::string& prompt, size_t limit, std::string& line);
