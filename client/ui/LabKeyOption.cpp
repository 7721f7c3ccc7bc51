// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabKeyOption.h"

#include <string_view>

// Compacts argv in place: kept trails i, so "prog --lab-key k --help" becomes "prog --help" with
// argc 2.
std::string TakeLabKeyOption(int& argc, char** argv) {
    constexpr std::string_view kName = "--lab-key";
    std::string path;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == kName && i + 1 < argc && argv[i + 1][0] != '\0') {
            path = argv[++i];
            continue;
        }
        // The extra 1 stands for the equals sign; at least one character must follow it, so a bare
        // "--lab-key=" is kept.
        if (arg.size() > kName.size() + 1 && arg.substr(0, kName.size()) == kName &&
            arg[kName.size()] == '=') {
            path = std::string(arg.substr(kName.size() + 1));
            continue;
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return path;
}
