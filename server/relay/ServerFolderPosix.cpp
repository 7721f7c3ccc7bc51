// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "relay/ServerConfig.h"
#include "relay/ServerProgram.h"
#include "teacher/TeacherPassword.h"

// The resolved program, so the installed link leads to its real folder.
std::string ServerProgramFolder() {
    std::error_code error;
    auto program = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

std::string DefaultServerConfigPath() {
    return "/etc/vantrel/server.conf";
}

std::string ServerTeacherPasswordPath() {
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (credentials != nullptr && credentials[0] != '\0') {
        const std::string path = std::string(credentials) + "/teacher.pass";
        if (!NoFileAt(path))
            return path;
    }
    return TeacherPasswordPath();
}
