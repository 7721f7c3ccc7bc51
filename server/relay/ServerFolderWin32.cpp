// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <filesystem>
#include <string>

#include "relay/ServerConfig.h"
#include "relay/ServerProgram.h"
#include "teacher/TeacherPassword.h"

std::string ServerProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    auto folder = std::filesystem::path(path).parent_path().u8string();
    return std::string(folder.begin(), folder.end());
}

std::string DefaultServerConfigPath() {
    return ServerProgramFolder() + "\\server.conf";
}

std::string ServerTeacherPasswordPath() {
    return TeacherPasswordPath();
}
