// SPDX-License-Identifier: GPL-3.0-or-later
// Where the server's console lines go, one backend per platform
// (ConsoleOutputPosix.cpp, ConsoleOutputWin32.cpp). Called by the console
// writer thread alone, with one UTF-8 text that carries its own line breaks.
#pragma once

#include <cstdio>
#include <string>

// On a terminal (a console) the text is shown there; otherwise it goes to
// the system's secondary channel (syslog, the debugger output) and standard
// output stays empty. Failures are ignored.
void WriteConsoleText(const std::string& text);

// Writes one UTF-8 text of the program's own (the help, the version, the
// usage line) to stream: on a Windows console through the console's own call,
// so it shows whatever the code page; otherwise the bytes as they are.
void WriteProgramText(std::FILE* stream, const std::string& text);

// Lets UTF-8 bytes written to standard output show as such on a console
// (the Windows console's output code page; nothing to do on Linux).
void PrepareConsoleForUtf8();
