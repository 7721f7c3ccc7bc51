// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/ProgramOptions.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0"
#endif

// Settles a command line before the program does any work, returning -1 to go on, 0 after a
// requested text and 2 after a usage line. AnswerProgramOptions switches on the action chosen
// here, where the argument count is checked first: two or more arguments give Usage even when
// --help is among them. AnswerToolOptions instead checks against the option lists of a ToolOptions
// and hands what it finds wrong to ToolUsageError. Both paths take the name they print from
// ProgramName.
ProgramAction ParseProgramOptions(int argc, char** argv) {
    if (argc <= 1)
        return ProgramAction::Run;
    if (argc > 2)
        return ProgramAction::Usage;
    if (std::strcmp(argv[1], "--help") == 0)
        return ProgramAction::Help;
    if (std::strcmp(argv[1], "--version") == 0)
        return ProgramAction::Version;
    return ProgramAction::Usage;
}

// Keeps the last path component, so "/usr/bin/vantrel-server" gives "vantrel-server". A null
// argv0, or one that ends in a separator, leaves nothing and gets the fallback name.
std::string ProgramName(const char* argv0) {
    // The platform's own separators: '/' here, '\\' and '/' on Windows.
    std::string name =
        argv0 != nullptr ? std::filesystem::path(argv0).filename().string() : std::string();
    return name.empty() ? "vantrel" : name;
}

namespace {

// Adds no newline, so each text has to bring its own.
void WriteAsItIs(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
}

}  // namespace

int AnswerProgramOptions(int argc, char** argv, const std::string& helpText, std::FILE* out,
                         std::FILE* err, ProgramTextWriter write) {
    if (write == nullptr)
        write = WriteAsItIs;
    std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
    switch (ParseProgramOptions(argc, argv)) {
        case ProgramAction::Run:
            return -1;
        case ProgramAction::Help:
            write(out, helpText +
                           "\n"
                           "  --help     이 도움말 / this help\n"
                           "  --version  버전 / the version\n");
            return 0;
        case ProgramAction::Version:
            write(out, name + " " + VANTREL_VERSION +
                           "\n"
                           "라이선스 / licence: GPL-3.0-or-later "
                           "<https://www.gnu.org/licenses/gpl-3.0.html>\n"
                           "자유 소프트웨어: 고치고 나눌 수 있으며, 보증은 없습니다.\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n");
            return 0;
        case ProgramAction::Usage:
            break;
    }
    write(err, "사용법 / usage: " + name + " [--help | --version]\n");
    return 2;
}

namespace {

std::string UsageLine(const std::string& name, const ToolOptions& options) {
    // Without arguments the separating space goes too: "usage: demo", else "usage: demo
    // [SECONDS]". Callers add the newline.
    return "usage: " + name + (options.arguments.empty() ? "" : " " + options.arguments);
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// What is wrong with the command line, or "" when nothing is.
std::string ToolOptionsProblem(int argc, char** argv, const ToolOptions& options) {
    int plain = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An empty argument and a lone "-" count as plain; "-5" does not and has to be a listed
        // option.
        if (a.size() < 2 || a[0] != '-') {
            ++plain;
        } else if (Listed(options.valueOptions, a)) {
            // Steps over the value without looking at it, so "--runs -5" passes. Names match
            // whole, which makes "--runs=5" an unknown option.
            if (++i == argc)
                return a + " needs a value";
        } else if (!Listed(options.flagOptions, a)) {
            return "unknown option " + a;
        }
    }
    // The counts are compared after the loop, so an unknown option or missing value is reported
    // first.
    if (plain > options.maxArguments)
        return "too many arguments";
    if (plain < options.minArguments)
        return "too few arguments";
    return "";
}

}  // namespace

int AnswerToolOptions(int argc, char** argv, const ToolOptions& options, std::FILE* out,
                      std::FILE* err) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    // Looked for before any check, so --help wins over errors elsewhere on the line, even where it
    // stands as an option's value.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fprintf(out, "%s\n%s", UsageLine(ProgramName(argv0), options).c_str(),
                         options.help.c_str());
            return 0;
        }
    }
    std::string problem = ToolOptionsProblem(argc, argv, options);
    return problem.empty() ? -1 : ToolUsageError(argv0, options, problem, err);
}

int ToolUsageError(const char* argv0, const ToolOptions& options, const std::string& what,
                   std::FILE* err) {
    std::string name = ProgramName(argv0);
    std::fprintf(err, "%s: %s\n%s (--help tells more)\n", name.c_str(), what.c_str(),
                 UsageLine(name, options).c_str());
    return 2;
}
