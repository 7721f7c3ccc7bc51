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

namespace {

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
            write(out, name + " " + VANTREL_VERSION + "\n");
            return 0;
        case ProgramAction::Usage:
            break;
    }
    write(err, "사용법 / usage: " + name + " [--help | --version]\n");
    return 2;
}
