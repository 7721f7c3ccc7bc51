// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>
#include <system_error>

#include "relay/ServerConfig.h"
#include "relay/ServerProgram.h"

// The resolved program, so the installed link leads to its real folder.
std::string ServerProgramFolder() {
    std::error_code error;
    auto program = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

std::string DefaultServerConfigPath() {
    return "/etc/vantrel/server.conf";
}
