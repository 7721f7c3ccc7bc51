// SPDX-License-Identifier: GPL-3.0-or-later
// The server's --set-teacher-password [--password-stdin]: asks for the
// teacher's password twice on the terminal without showing it (or reads
// one line from standard input with --password-stdin, for scripts) and
// writes the password file (TeacherPassword.h).
#pragma once

#include <cstdio>
#include <string>

#include "process/ProgramOptions.h"

// True when the command line asks for this.
bool IsSetTeacherPasswordCommand(int argc, char** argv);

// Returns the exit code: 0 when the file was written, 1 when not (input not
// a terminal without --password-stdin, three mismatches, an empty password,
// a write failure), 2 for an unknown further argument.
int RunSetTeacherPassword(int argc, char** argv, const std::string& path, ProgramTextWriter write);

// The --help lines about it.
std::string SetTeacherPasswordHelp();
