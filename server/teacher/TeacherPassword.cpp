// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/TeacherPassword.h"

#include <string_view>
#include <vector>

#include "teacher/TeacherCrypto.h"
#include "teacher/TeacherFiles.h"

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t group = uint32_t(data[i]) << 16;
        if (i + 1 < size)
            group |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size)
            group |= data[i + 2];
        for (size_t k = 0; k < 4; ++k)
            out += k <= (size - i) ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Padded base64 only; false for any other character or length.
bool FromBase64(std::string_view text, std::vector<uint8_t>& out) {
    if (text.size() % 4 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t group = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const char* at = c == '\0' ? nullptr : std::char_traits<char>::find(kAlphabet, 64, c);
            if (c == '=' && k >= 2 && i + 4 == text.size()) {
                ++pad;
            } else if (at == nullptr || pad > 0) {
                return false;
            }
            group = (group << 6) | (at != nullptr ? static_cast<uint32_t>(at - kAlphabet) : 0);
        }
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (pad < 2)
            out.push_back(static_cast<uint8_t>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<uint8_t>(group));
    }
    return true;
}

struct StoredPassword {
    uint32_t iterations = 0;
    std::vector<uint8_t> salt;
    PasswordHash hash{};
};

bool ParseIterations(std::string_view text, uint32_t& iterations) {
    if (text.empty() || text.size() > 8 || text[0] == '0')
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    iterations = value;
    return value >= kTeacherPasswordIterations && value <= kMaxTeacherPasswordIterations;
}

bool ParseLine(std::string_view line, StoredPassword& stored) {
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        const size_t dollar = line.find('$');
        if (dollar == std::string_view::npos)
            return false;
        parts[i] = line.substr(0, dollar);
        line.remove_prefix(dollar + 1);
    }
    parts[3] = line;
    std::vector<uint8_t> hash;
    if (parts[0] != kScheme || !ParseIterations(parts[1], stored.iterations) ||
        !FromBase64(parts[2], stored.salt) || stored.salt.size() != kTeacherSaltBytes ||
        !FromBase64(parts[3], hash) || hash.size() != stored.hash.size())
        return false;
    std::copy(hash.begin(), hash.end(), stored.hash.begin());
    return true;
}

}  // namespace

bool MakeTeacherPasswordLine(const std::string& password, std::string& line) {
    uint8_t salt[kTeacherSaltBytes];
    PasswordHash hash{};
    if (password.size() > kMaxTeacherPasswordBytes || !SystemRandom(salt, sizeof(salt)) ||
        !Pbkdf2Sha256(password, salt, sizeof(salt), kTeacherPasswordIterations, hash))
        return false;
    line = std::string(kScheme) + "$" + std::to_string(kTeacherPasswordIterations) + "$" +
           Base64(salt, sizeof(salt)) + "$" + Base64(hash.data(), hash.size()) + "\n";
    return true;
}

PasswordCheck CheckTeacherPasswordLine(const std::string& line, const std::string& password) {
    StoredPassword stored;
    if (!ParseLine(line, stored))
        return PasswordCheck::Malformed;
    if (password.size() > kMaxTeacherPasswordBytes)
        return PasswordCheck::Mismatch;
    PasswordHash hash{};
    if (!Pbkdf2Sha256(password, stored.salt.data(), stored.salt.size(), stored.iterations, hash))
        return PasswordCheck::Unreadable;
    return SameHash(hash, stored.hash) ? PasswordCheck::Match : PasswordCheck::Mismatch;
}

bool WriteTeacherPasswordFile(const std::string& path, const std::string& password,
                              std::string& why) {
    std::string line;
    if (!MakeTeacherPasswordLine(password, line)) {
        why = "the system's random generator or hash failed";
        return false;
    }
    return WritePrivateFile(path, line, why);
}

PasswordCheck CheckTeacherPasswordFile(const std::string& path, const std::string& password) {
    std::string line;
    if (!ReadSmallFile(path, kMaxTeacherLineBytes, line))
        return PasswordCheck::Unreadable;
    return CheckTeacherPasswordLine(line, password);
}

std::string TeacherPasswordPath() {
    return DefaultTeacherPasswordPath();
}
