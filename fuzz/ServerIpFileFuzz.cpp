// SPDX-License-Identifier: GPL-3.0-or-later
// server_ip.txt as the client reads it: the fuzzed bytes are written as the
// file and read back through the real file reader, which must agree with the
// text parser and with the line rules: the first line, less a byte-order
// mark, leading blanks and trailing blanks or line ends, is either exactly a
// four-part IPv4 address (the result) or the result is empty.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "core/ServerAddress.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& result) {
    std::fprintf(stderr, "server_ip.txt: %s (result \"%s\")\n", what, result.c_str());
    std::abort();
}

std::string RuleResult(const std::string& contents) {
    std::string line = contents.substr(0, contents.find('\n'));
    if (line.rfind("\xEF\xBB\xBF", 0) == 0)
        line = line.substr(3);
    size_t first = line.find_first_not_of(" \t");
    size_t last = line.find_last_not_of(" \t\r\n");
    if (first == std::string::npos || last == std::string::npos || last < first)
        return "";
    std::string text = line.substr(first, last - first + 1);
    // Four parts of digits only, as inet_pton reads them, without a NUL cutting it short.
    in_addr parsed{};
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return "";
    return text;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = FuzzFolder();
    std::string contents(reinterpret_cast<const char*>(data), size);
    if (!WriteFile(folder + "server_ip.txt", data, size))
        Fail("cannot write the file", "");
    std::string fromFile = ReadServerIpFileIn(folder);
    std::string fromText = ParseServerIpText(contents);
    if (fromFile != fromText)
        Fail("the file reader and the text parser differ", fromFile);
    if (fromText != RuleResult(contents))
        Fail("the result differs from the line rules", fromText);
    if (!fromText.empty()) {
        in_addr parsed{};
        char again[INET_ADDRSTRLEN] = {};
        if (inet_pton(AF_INET, fromText.c_str(), &parsed) != 1 ||
            inet_ntop(AF_INET, &parsed, again, sizeof(again)) == nullptr || fromText != again)
            Fail("the result is not a plain dotted address", fromText);
    }
    return 0;
}
