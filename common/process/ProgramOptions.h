// The command line both programs accept: nothing (run as usual), --help or
// --version. Anything else is answered with one usage line and exit code 2
// before the program starts anything.
#pragma once

#include <cstdio>
#include <string>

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
