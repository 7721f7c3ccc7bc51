// SPDX-License-Identifier: GPL-3.0-or-later
// server_ip.txt as Windows editors and shells save it (UTF-16 with a
// byte-order mark in either order, UTF-8 with a mark), and the one log line
// for a file that gives no address. Built into the address tests of both
// platforms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/ServerAddress.h"

namespace {

using namespace std::string_literals;

// text (ASCII, or UTF-8 for one code point at most 0xFFFF) as UTF-16 after
// its byte-order mark.
std::string Utf16(const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    auto unit = [&](unsigned code) {
        char high = static_cast<char>(code >> 8), low = static_cast<char>(code & 0xFF);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    };
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xE0 && i + 2 < text.size()) {
            unit(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
            i += 2;
        } else {
            unit(c);
        }
    }
    return out;
}

std::string Le(const std::string& text) {
    return Utf16(text, false);
}
std::string Be(const std::string& text) {
    return Utf16(text, true);
}

const char kNotAnAddress[] = "Network: server_ip.txt: first line \"";

TEST(ServerIpFileEncoding, ReadAsTextOrLoggedWhyNot) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string address;
        std::string logged;  // empty: nothing logged
    } cases[] = {
        {"PowerShell 5.1 echo (UTF-16 LE)", Le("192.168.1.20\r\n"), "192.168.1.20", ""},
        {"Notepad Unicode, blanks around", Le("  10.0.0.7\t\r\nsecond\r\n"), "10.0.0.7", ""},
        {"UTF-16 BE", Be("172.16.1.2\r\n"), "172.16.1.2", ""},
        {"UTF-16 BE without a line end", Be("10.1.2.3"), "10.1.2.3", ""},
        {"UTF-8 with a mark",
         "\xEF\xBB\xBF"
         "10.1.2.4\r\n",
         "10.1.2.4", ""},
        {"UTF-16 LE, odd last byte", Le("10.1.2.5") + "\x00"s, "10.1.2.5", ""},
        {"UTF-16 LE, address on the second line", Le("\r\n10.0.0.1\r\n"), "",
         "Network: server_ip.txt: first line is empty"},
        {"empty file", "", "", "Network: server_ip.txt: first line is empty"},
        {"UTF-16 LE host name", Le("server.lan\r\n"), "",
         kNotAnAddress + "server.lan\" is not an IPv4 address"s},
        {"UTF-16 BE Korean", Be("서버\r\n"), "",
         kNotAnAddress + "\\xEC\\x84\\x9C\\xEB\\xB2\\x84\" is not an IPv4 address"s},
        {"UTF-16 LE lone surrogate", Le("10.0.0.1") + "\x00\xD8"s, "",
         kNotAnAddress + "10.0.0.1\\xEF\\xBF\\xBD\" is not an IPv4 address"s},
        {"UTF-16 LE without a mark", Le("10.0.0.1").substr(2), "",
         kNotAnAddress +
             "1\\x000\\x00.\\x000\\x00.\\x000\\x00.\\x001\\x00\" is not an IPv4 address"s},
        {"a comment and quotes", "10.0.0.1 # \"teacher\\\"\n", "",
         kNotAnAddress + "10.0.0.1 # \\\"teacher\\\\\\\"\" is not an IPv4 address"s},
        {"long line", std::string(100, 'x'), "",
         kNotAnAddress + std::string(64, 'x') + "...\" is not an IPv4 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateLog log;
        TempDir dir;
        WriteWholeFile(dir.path + "server_ip.txt", c.bytes);
        EXPECT_EQ(ReadServerIpFileIn(dir.path), c.address);
        std::vector<std::string> expected;
        if (!c.logged.empty())
            expected.push_back(c.logged);
        EXPECT_EQ(log.Messages(), expected);
    }
}

// Every reconnect reads the file again; a bad file is logged once while it
// stays bad, and again once it went bad after having been good.
TEST(ServerIpFileEncoding, ALastingFaultIsLoggedOnce) {
    PrivateLog log;
    TempDir dir;
    EXPECT_EQ(ReadServerIpFileIn(dir.path), "");  // no file: nothing logged
    WriteWholeFile(dir.path + "server_ip.txt", Le("teacher-pc\r\n"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadServerIpFileIn(dir.path), "");
    WriteWholeFile(dir.path + "server_ip.txt", Le("10.0.0.9\r\n"));
    EXPECT_EQ(ReadServerIpFileIn(dir.path), "10.0.0.9");
    WriteWholeFile(dir.path + "server_ip.txt", Le("teacher-pc\r\n"));
    EXPECT_EQ(ReadServerIpFileIn(dir.path), "");
    const std::string line = kNotAnAddress + "teacher-pc\" is not an IPv4 address"s;
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{line, line}));
}

}  // namespace
