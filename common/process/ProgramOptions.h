// SPDX-License-Identifier: GPL-3.0-or-later
// The command line both programs accept: nothing (run as usual), --help or
// --version. Anything else is answered with one usage line and exit code 2
// before the program starts anything. The tools run by hand (the demo, the
// benchmarks) check theirs with AnswerToolOptions.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum class ProgramAction { Run, Help, Version, Usage };

ProgramAction ParseProgramOptions(int argc, char** argv);

// The name the program was started as, for the usage line ("vantrel-server"
// when started through the installed link).
std::string ProgramName(const char* argv0);

// Writes one UTF-8 text to a stream; a program may give its own way (the
// Windows console's own call), else the text goes out as it is.
using ProgramTextWriter = void (*)(std::FILE* stream, const std::string& text);

// Answers a command line that is not a plain start: prints the help (to
// out, helpText followed by the list of options), the version (to out) or
// the usage line (to err). Returns the exit code, or -1 when the program is
// to run.
int AnswerProgramOptions(int argc, char** argv, const std::string& helpText, std::FILE* out,
                         std::FILE* err, ProgramTextWriter write = nullptr);

// A tool's command line: plain arguments and options of its own. (Every
// member has an initializer, so a designated initializer may leave any out.)
struct ToolOptions {
    std::string arguments{};  // the usage line after the name: "[SECONDS]"
    std::string help{};       // printed by --help after the usage line
    int minArguments = 0;     // plain arguments
    int maxArguments = 0;
    std::vector<std::string> valueOptions{};  // options followed by a value: "--runs"
    std::vector<std::string> flagOptions{};   // options standing alone: "--no-pinned"
};

// Checks a tool's command line before it starts anything. --help anywhere
// prints the usage line and the help to out (exit code 0); an unknown
// option, an option without its value or too few or too many arguments
// print what was wrong and the usage line to err (exit code 2). Returns the
// exit code, or -1 when the tool is to run.
int AnswerToolOptions(int argc, char** argv, const ToolOptions& options, std::FILE* out,
                      std::FILE* err);

// For a tool's own checks of its arguments: prints what was wrong and the
// usage line to err and returns 2.
int ToolUsageError(const char* argv0, const ToolOptions& options, const std::string& what,
                   std::FILE* err);
