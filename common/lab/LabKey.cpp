// SPDX-License-Identifier: GPL-3.0-or-later
// The key file's strict reader and writer, and where a program finds it.
// Every reason names a line and what is wrong with it, never its bytes: a
// line may hold the secret.
#include "lab/LabKey.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// Turns lab key text into a LabKey and back, and picks which key file applies. ChooseLabKeyFile
// yields a path; LoadLabKey reads a bounded amount from such a path and hands the text to
// ParseLabKey. There EachLine splits the text, and TakeField fills a scratch key while KeyFields
// records which lines have been met. Paths are held as UTF-8 strings and pass through Utf8Path
// before they reach the filesystem library.
constexpr std::string_view kMagicLine = "vantrel-lab-key 1";
constexpr std::string_view kMagicWord = "vantrel-lab-key";

std::string OnLine(size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts exactly 64 digits of either case. A bad digit late in the text leaves out partly
// written, so its content means nothing after false.
bool ParseHex32(std::string_view text, std::array<uint8_t, 32>& out) {
    if (text.size() != 2 * out.size())
        return false;
    for (size_t i = 0; i < out.size(); ++i) {
        int high = HexValue(text[2 * i]);
        int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For example "7f" gives 7 * 16 + 15 = 127.
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

std::string Hex(const std::array<uint8_t, 32>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Printable ASCII and tabs only: no NUL, no other control byte, no byte
// above 0x7e (a key file is never anything else).
bool PlainText(std::string_view line) {
    for (char c : line) {
        auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7e))
            return false;
    }
    return true;
}

std::string_view TrimEnd(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The lines of text: LF or CR LF at their ends; the last may lack one.
template <class Visit>
bool EachLine(std::string_view text, Visit visit) {
    size_t number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(++number, line))
            return false;
    }
    return true;
}

// Tells a missing field from one whose value is all zeros, and lets TakeField refuse duplicates.
struct KeyFields {
    bool magic = false;
    bool secret = false;
    bool server = false;
};

// One line that is not blank and not a comment.
bool TakeField(size_t number, std::string_view line, KeyFields& seen, LabKey& key,
               std::string& why) {
    // Until the magic line is met no field is accepted, so it must be the first significant line;
    // secret and server may then follow in either order.
    if (!seen.magic) {
        if (line == kMagicLine) {
            seen.magic = true;
            return true;
        }
        // "vantrel-lab-key 2" shares the leading word and is reported as a version problem; other
        // text is not a key file at all.
        why = line.substr(0, kMagicWord.size()) == kMagicWord
                  ? OnLine(number, "unsupported key file version (this program reads version 1)")
                  : OnLine(number, "not a lab key file (it must begin with \"vantrel-lab-key 1\")");
        return false;
    }
    size_t space = line.find_first_of(" \t");
    std::string_view name = line.substr(0, space);
    std::string_view value;
    if (space != std::string_view::npos) {
        value = line.substr(space);
        // The search gives npos when it finds no value, and remove_prefix beyond the end is
        // undefined, hence the clamp to the size. An empty value then fails in ParseHex32.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    }
    bool* flag = name == "secret" ? &seen.secret : name == "server" ? &seen.server : nullptr;
    if (flag == nullptr) {
        why = OnLine(number, "unknown field (expected \"secret\" or \"server\")");
        return false;
    }
    std::string quoted = name == "secret" ? "\"secret\"" : "\"server\"";
    if (*flag) {
        why = OnLine(number, quoted.append(" given twice"));
        return false;
    }
    auto& target = name == "secret" ? key.secret : key.serverFingerprint;
    if (!ParseHex32(value, target)) {
        why = OnLine(number, quoted.append(" must be followed by 64 hex digits"));
        return false;
    }
    *flag = true;
    return true;
}

// Paths are UTF-8 on both platforms; on Windows a narrow path would be read
// in the ANSI code page, and a folder named in Korean would not be found.
std::filesystem::path Utf8Path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8String(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool FileExists(const std::string& path) {
    std::error_code error;
    // The error_code overload turns a failed lookup into false instead of an exception.
    return std::filesystem::is_regular_file(Utf8Path(path), error);
}

}  // namespace

// Writes key only after every check has passed, so a failure leaves the caller's key as it was.
bool ParseLabKey(std::string_view text, LabKey& key, std::string& why) {
    if (text.size() > kMaxLabKeyFileBytes) {
        why = "longer than " + std::to_string(kMaxLabKeyFileBytes) + " bytes";
        return false;
    }
    // A byte-order mark, as some Windows editors write at the start.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    LabKey parsed;
    KeyFields seen;
    bool ok = EachLine(text, [&](size_t number, std::string_view line) {
        // Tested before comments are skipped, so they too must be plain ASCII. EachLine drops just
        // one CR at a line's end; any other CR is refused here.
        if (!PlainText(line)) {
            why = OnLine(number, "not plain ASCII text");
            return false;
        }
        line = TrimEnd(line);
        if (line.empty() || line.front() == '#')
            return true;
        return TakeField(number, line, seen, parsed, why);
    });
    if (!ok)
        return false;
    if (!seen.magic) {
        why = "empty: no \"vantrel-lab-key 1\" line";
        return false;
    }
    if (!seen.secret || !seen.server) {
        why = !seen.secret ? "no \"secret\" line" : "no \"server\" line";
        return false;
    }
    key = parsed;
    return true;
}

// The result parses again with ParseLabKey, which skips the leading '#' line. It holds the secret
// in readable hex.
std::string FormatLabKey(const LabKey& key) {
    return "# The key of one locked lab: copy it to every machine of the lab, keep it private.\n" +
           std::string(kMagicLine) + "\nsecret " + Hex(key.secret) + "\nserver " +
           Hex(key.serverFingerprint) + "\n";
}

// The option and the variable are returned without looking for the file. A mistyped path therefore
// fails in LoadLabKey rather than falling through to the open lab.
LabKeyChoice ChooseLabKeyFile(const std::string& optionPath, const std::string& programFolder) {
    if (!optionPath.empty())
        return {LabKeySource::Option, optionPath};
    const char* variable = std::getenv(kLabKeyEnvironment);
    if (variable != nullptr && variable[0] != '\0')
        return {LabKeySource::Environment, variable};
    // Only one default place is tried: a nonempty system path rules out programFolder even when no
    // file is there.
    if (kLabKeyDefaultPath[0] != '\0') {
        if (FileExists(kLabKeyDefaultPath))
            return {LabKeySource::SystemFile, kLabKeyDefaultPath};
    } else if (!programFolder.empty()) {
        std::string beside = Utf8String(Utf8Path(programFolder) / kLabKeyFileName);
        if (FileExists(beside))
            return {LabKeySource::BesideProgram, beside};
    }
    return {};
}

std::string LabServerIdentityPath(const std::string& keyPath) {
    // "/etc/vantrel/lab.key" gives "/etc/vantrel/lab-server.pem"; a bare "lab.key" has an empty
    // parent and gives just the file name.
    return Utf8String(Utf8Path(keyPath).parent_path() / kLabServerIdentityName);
}

LabKeyLoad LoadLabKey(const std::string& path, LabKey& key, std::string& why) {
    if (!FileExists(path)) {
        std::error_code error;
        bool there = std::filesystem::exists(Utf8Path(path), error);
        why = "cannot read the lab key " + path + (there ? ": not a file" : ": no such file");
        return LabKeyLoad::Unreadable;
    }
    std::ifstream file(Utf8Path(path), std::ios::binary);
    if (!file) {
        why = "cannot read the lab key " + path + ": permission denied";
        return LabKeyLoad::Unreadable;
    }
    // One byte above the limit, so an oversized file yields 4097 bytes and ParseLabKey refuses it
    // instead of parsing a cut-off text.
    std::string text(kMaxLabKeyFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is normal here; only badbit
    // means a real read error.
    if (file.bad()) {
        why = "cannot read the lab key " + path;
        return LabKeyLoad::Unreadable;
    }
    // Drops the unused NUL filling, which PlainText would otherwise refuse.
    text.resize(static_cast<size_t>(file.gcount()));
    std::string reason;
    if (!ParseLabKey(text, key, reason)) {
        why = "the lab key " + path + " is malformed: " + reason;
        return LabKeyLoad::Malformed;
    }
    return LabKeyLoad::Loaded;
}
