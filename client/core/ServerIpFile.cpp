// SPDX-License-Identifier: GPL-3.0-or-later
// server_ip.txt: the first line of a text file beside the program, in UTF-8
// (with or without a byte-order mark) or, as Windows editors and shells
// often save it, in UTF-16 with a byte-order mark.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ClientLog.h"
#include "core/KernelServices.h"
#include "core/ServerAddress.h"
#include "net/Sockets.h"

namespace {

// More than any first line holding an address needs; the rest is not read.
constexpr size_t kMaxFileBytes = 4096;
// How much of a rejected line the log shows.
constexpr size_t kShownBytes = 64;

const char kLogKey[] = "server_ip.txt";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsLineEndOrBlank(char c) {
    return c == '\r' || c == '\n' || IsBlank(c);
}

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// UTF-16 code units from byte offset 2 on, as UTF-8; an unpaired surrogate
// becomes U+FFFD, an odd last byte is dropped.
std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian) {
    auto unit = [&](size_t i) {
        auto b0 = static_cast<uint8_t>(bytes[i]), b1 = static_cast<uint8_t>(bytes[i + 1]);
        return static_cast<uint32_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    std::string out;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        uint32_t code = unit(i);
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

// The file's text as UTF-8: UTF-16 with its byte-order mark is converted,
// anything else is taken as it is.
std::string TextOf(const std::string& bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return Utf16ToUtf8(bytes, false);
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
        return Utf16ToUtf8(bytes, true);
    return bytes;
}

// The line as the ASCII log shows it, in C escapes, cut after kShownBytes.
std::string Shown(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size() && i < kShownBytes; ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        }
    }
    if (line.size() > kShownBytes)
        out += "...";
    return out;
}

// The file's first bytes, at most kMaxFileBytes; false (with the reason)
// when the file is there but cannot be read.
bool ReadStart(std::FILE* file, std::string& bytes, std::string& problem) {
    bytes.resize(kMaxFileBytes);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(n);
    if (std::ferror(file) != 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string ParseServerIpText(const std::string& contents, std::string& problem) {
    std::string text = TextOf(contents);
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
    while (!line.empty() && IsLineEndOrBlank(line.back()))
        line.pop_back();
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first]))
        ++first;
    if (first == line.size()) {
        problem = "first line is empty";
        return "";
    }
    std::string address = line.substr(first);
    in_addr parsed{};
    // inet_pton stops at a NUL, which would let bytes after it through.
    if (address.find('\0') != std::string::npos ||
        ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        problem = "first line \"" + Shown(address) + "\" is not an IPv4 address";
        return "";
    }
    return address;
}

std::string ParseServerIpText(const std::string& contents) {
    std::string ignored;
    return ParseServerIpText(contents, ignored);
}

// A missing file is the usual case (discovery finds the server) and is not
// logged; every other reason for not using the file is.
std::string ReadServerIpFileIn(const std::string& folder) {
    errno = 0;
    std::FILE* file = OpenForReading(folder + "server_ip.txt");
    std::string bytes, problem, address;
    if (file == nullptr) {
        if (errno != ENOENT)
            problem = std::string("cannot be opened: ") + std::strerror(errno);
    } else {
        if (ReadStart(file, bytes, problem))
            address = ParseServerIpText(bytes, problem);
        std::fclose(file);
    }
    if (problem.empty())
        LogFaultGone(kLogKey);
    else
        LogOnChange(kLogKey, "Network: server_ip.txt: " + problem);
    return address;
}

std::string ServerIpFilePathIn(const std::string& folder) {
    if (folder.empty())
        return "server_ip.txt";
    return ResolvedPath(folder + "server_ip.txt");
}

std::string ServerIpFilePath() {
    return ServerIpFilePathIn(ProgramFolder());
}

std::string ReadServerIpFile() {
    std::string folder = ProgramFolder();
    if (folder.empty())
        return "";
    return ReadServerIpFileIn(folder);
}
