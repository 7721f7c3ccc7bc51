// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ServerConfig.h"

#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>

#include "teacher/TeacherFiles.h"

namespace {

std::string_view Trim(std::string_view text) {
    const char* spaces = " \t\r";
    const size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

bool PolicyFromWord(std::string_view word, SharePolicy& policy) {
    for (SharePolicy each : {SharePolicy::Anyone, SharePolicy::Ask, SharePolicy::Teacher}) {
        if (word == PolicyWord(each)) {
            policy = each;
            return true;
        }
    }
    return false;
}

// One line, its comment already cut; false with why.
bool TakeLine(std::string_view line, ServerConfig& config, std::string& why) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        why = "'키 = 값' 이 아님 / not 'key = value'";
        return false;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (key != "presenting") {
        why = "모르는 설정 / unknown key '" + std::string(key) + "'";
        return false;
    }
    if (!PolicyFromWord(value, config.presenting)) {
        why =
            "presenting: anyone, ask, teacher 중 하나가 아님 / not one of anyone, ask, "
            "teacher: '" +
            std::string(value) + "'";
        return false;
    }
    return true;
}

}  // namespace

bool NoFileAt(const std::string& path) {
    std::error_code error;
    const std::filesystem::path where(std::u8string(path.begin(), path.end()));
    return std::filesystem::symlink_status(where, error).type() ==
           std::filesystem::file_type::not_found;
}

const char* PolicyWord(SharePolicy policy) {
    switch (policy) {
        case SharePolicy::Ask:
            return "ask";
        case SharePolicy::Teacher:
            return "teacher";
        case SharePolicy::Anyone:
            break;
    }
    return "anyone";
}

bool ParseServerConfig(const std::string& text, ServerConfig& config, std::string& why) {
    ServerConfig read;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::string_view content = line;
        content = Trim(content.substr(0, content.find('#')));
        if (content.empty())
            continue;
        if (!TakeLine(content, read, why)) {
            why = std::to_string(number) + "번 줄 / line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    config = read;
    return true;
}

bool LoadServerConfig(const std::string& path, bool named, ServerConfig& config, std::string& why) {
    std::string text;
    if (ReadSmallFile(path, kMaxServerConfigBytes, text))
        return ParseServerConfig(text, config, why);
    if (!named && NoFileAt(path)) {
        config = ServerConfig{};
        return true;  // no file: every setting as it comes
    }
    why = "없거나 읽지 못함 (64 KiB 이하) / missing, unreadable or over 64 KiB";
    return false;
}
