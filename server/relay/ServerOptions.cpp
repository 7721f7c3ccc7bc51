// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include "relay/ServerHelp.h"
#include "relay/ServerProgram.h"

namespace {

// Sets value from argv[i + 1]; false with why when it is missing or set.
bool TakeValue(int argc, char** argv, int i, std::string& value, std::string& why) {
    const std::string name = argv[i];
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        why = name + (name == "--multicast" ? ": 그룹이 빠짐 / needs a group"
                                            : ": 파일 이름이 빠짐 / needs a file name");
        return false;
    }
    if (!value.empty()) {
        why = name + ": 두 번 주어짐 / given twice";
        return false;
    }
    value = argv[i + 1];
    return true;
}

}  // namespace

bool TakeServerOptions(int& argc, char** argv, ServerOptions& options, std::string& why) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        std::string* value = word == "--lab-key"       ? &options.labKey
                             : word == "--new-lab-key" ? &options.newLabKey
                             : word == "--config"      ? &options.config
                             : word == "--multicast"   ? &options.multicast
                                                       : nullptr;
        if (value == nullptr) {
            argv[kept++] = argv[i];
            continue;
        }
        if (!TakeValue(argc, argv, i, *value, why))
            return false;
        ++i;
    }
    argc = kept;
    argv[argc] = nullptr;
    if (!options.labKey.empty() && !options.newLabKey.empty()) {
        why = "--new-lab-key: --lab-key 와 함께 쓰지 않음 / stands alone";
        return false;
    }
    return true;
}

std::string ServerUsageLine() {
    // Lines within a console's 80 columns.
    const std::string name = HelpProgramName();
    const std::string indent = "               ";
    const std::string more = indent + std::string(std::string(name).size(), ' ');
    return "사용법 / usage: " + name + " [--help | --version]\n" + indent + name +
           " [--lab-key FILE | --new-lab-key FILE]\n" + more + " [--config FILE]\n" + more +
           " [--multicast GROUP[:PORT]]\n";
}
