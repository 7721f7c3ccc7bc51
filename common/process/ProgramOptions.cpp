#include "process/ProgramOptions.h"

#include <cstring>
#include <filesystem>

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0"
#endif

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

std::string ProgramName(const char* argv0) {
    // The platform's own separators: '/' here, '\\' and '/' on Windows.
    std::string name =
        argv0 != nullptr ? std::filesystem::path(argv0).filename().string() : std::string();
    return name.empty() ? "vantrel" : name;
}

int AnswerProgramOptions(int argc, char** argv, const std::string& helpText, std::FILE* out,
                         std::FILE* err) {
    std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
    switch (ParseProgramOptions(argc, argv)) {
        case ProgramAction::Run:
            return -1;
        case ProgramAction::Help:
            std::fputs(helpText.c_str(), out);
            std::fputs(
                "\n"
                "  --help     이 도움말 / this help\n"
                "  --version  버전 / the version\n",
                out);
            return 0;
        case ProgramAction::Version:
            std::fprintf(out, "%s %s\n", name.c_str(), VANTREL_VERSION);
            return 0;
        case ProgramAction::Usage:
            break;
    }
    std::fprintf(err, "사용법 / usage: %s [--help | --version]\n", name.c_str());
    return 2;
}
