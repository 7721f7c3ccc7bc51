// SPDX-License-Identifier: GPL-3.0-or-later
// The names a client gives and the server passes on: the cleaning rule and
// the two payload layouts, byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/PeerNames.h"

namespace {

// U+FFFD takes three bytes in UTF-8, so one replaced byte makes a name two bytes longer. The
// expected strings below are therefore counted after replacement.
const std::string kFffd = "\xEF\xBF\xBD";

// A well-formed but unwanted character becomes one U+FFFD, as C2 85 does, while malformed input
// gets one per byte: ED A0 80 yields three. Trimming happens again after the cut, so 63 x, a space
// and y, cut to 64 bytes, end as 63.
TEST(PeerNames, CleaningTable) {
    const std::string sixtyFourKorean = [] {
        std::string s;
        for (int i = 0; i < 22; ++i)
            s += "김";  // 3 bytes each: 66 bytes, so one is cut
        return s;
    }();
    // Some literals are split in two because a hex escape takes every hex digit that follows:
    // "\xAEevil" would read the e as part of the number.
    struct Case {
        std::string raw, clean;
    } cases[] = {
        {"김선생", "김선생"},
        {"  PC-01  ", "PC-01"},
        {"", ""},
        {"   ", ""},
        {"a\tb", "a" + kFffd + "b"},
        {"line\nbreak", "line" + kFffd + "break"},
        {"bell\x07", "bell" + kFffd},
        {"del\x7F", "del" + kFffd},
        {"c1\xC2\x85", "c1" + kFffd},  // NEL
        {"rtl\xE2\x80\xAE"
         "evil",
         "rtl" + kFffd + "evil"},                           // U+202E
        {"isolate\xE2\x81\xA6x", "isolate" + kFffd + "x"},  // U+2066
        {"bad\xFF"
         "byte",
         "bad" + kFffd + "byte"},
        {"overlong\xC0\xAF", "overlong" + kFffd + kFffd},
        {"surrogate\xED\xA0\x80", "surrogate" + kFffd + kFffd + kFffd},
        {"cut\xE2\x82", "cut" + kFffd + kFffd},
        {"emoji\xF0\x9F\x99\x82", "emoji\xF0\x9F\x99\x82"},
        {std::string(100, 'x'), std::string(64, 'x')},
        {sixtyFourKorean, sixtyFourKorean.substr(0, 63)},
        {std::string(63, 'x') + " y", std::string(63, 'x')},  // cut, then trimmed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(CleanPeerName(c.raw), c.clean);
        // The limit is in bytes and must hold for the result, not just the input, since
        // replacement makes text grow.
        EXPECT_LE(CleanPeerName(c.raw).size(), kMaxPeerNameBytes);
    }
    // A huge name costs no more than a short one and comes out as long.
    EXPECT_EQ(CleanPeerName(std::string(1 << 20, '\x01')).size(), 63u);  // 21 x U+FFFD
}

TEST(PeerNames, HelloLayoutAndRoundTrip) {
    std::vector<uint8_t> hello = PackClientHello({"PC-01", "김선생"});
    // Version 1, then each name behind its length in bytes, with no terminator. The user's length
    // is 9 because three Korean syllables take three bytes each.
    const std::string expected = std::string("\x01\x05PC-01\x09") + "김선생";
    EXPECT_EQ(std::string(hello.begin(), hello.end()), expected);
    PeerNames names;
    ASSERT_TRUE(UnpackClientHello(hello.data(), hello.size(), names));
    EXPECT_EQ(names.machine, "PC-01");
    EXPECT_EQ(names.user, "김선생");

    // The writer cleans too.
    hello = PackClientHello({std::string(80, 'm'), "a\nb"});
    ASSERT_TRUE(UnpackClientHello(hello.data(), hello.size(), names));
    EXPECT_EQ(names.machine, std::string(64, 'm'));
    EXPECT_EQ(names.user, "a" + kFffd + "b");
}

TEST(PeerNames, ReadersRefuseBrokenLayoutsAndTakeLaterVersions) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool valid;
    } cases[] = {
        {"empty", {}, false},
        {"version 0", {0, 1, 'a', 1, 'b'}, false},
        {"no user", {1, 1, 'a'}, false},
        {"user cut short", {1, 1, 'a', 3, 'b'}, false},
        {"field over 64", {1, 65}, false},
        {"both empty", {1, 0, 0}, true},
        {"later version with more behind", {2, 1, 'a', 1, 'b', 7, 7, 7}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both fields start filled so that a partial write shows: in "user cut short" the machine
        // name reads well before the user's length of 3 meets a single byte.
        PeerNames names{"kept", "kept"};
        EXPECT_EQ(UnpackClientHello(c.bytes.data(), c.bytes.size(), names), c.valid);
        if (!c.valid) {
            EXPECT_EQ(names.machine, "kept") << "a refused payload changes nothing";
        }
    }
    // Names over the wire are cleaned again: a writer may not be this one.
    std::vector<uint8_t> raw = {1, 2, 'a', 0x1B, 1, 0xFF};
    PeerNames names;
    ASSERT_TRUE(UnpackClientHello(raw.data(), raw.size(), names));
    // Cleaning may outgrow the length on the wire: the two bytes a and 1B come out as four.
    EXPECT_EQ(names.machine, "a" + kFffd);
    EXPECT_EQ(names.user, kFffd);
}

TEST(PeerNames, PresenterInfoNobodyOrNamesAndAddress) {
    PresenterNames presenter;
    // Starts true so that the check below proves the reader cleared it; an empty payload is valid
    // and means nobody presents.
    bool present = true;
    ASSERT_TRUE(UnpackPresenterInfo(nullptr, 0, presenter, present));
    EXPECT_FALSE(present);

    std::vector<uint8_t> info = PackPresenterInfo({{"PC-01", "김선생"}, "10.0.0.5"});
    EXPECT_EQ(info[0], 1);
    ASSERT_TRUE(UnpackPresenterInfo(info.data(), info.size(), presenter, present));
    EXPECT_TRUE(present);
    EXPECT_EQ(presenter.names.machine, "PC-01");
    EXPECT_EQ(presenter.names.user, "김선생");
    EXPECT_EQ(presenter.address, "10.0.0.5");
    // The address comes last, so losing one byte must refuse the payload, not yield 10.0.0. as an
    // address.
    info.pop_back();
    EXPECT_FALSE(UnpackPresenterInfo(info.data(), info.size(), presenter, present));
}

// The address stands in only when both names are empty; a single name appears without parentheses.
TEST(PeerNames, LabelTable) {
    struct Case {
        PeerNames names;
        std::string label;
    } cases[] = {
        {{"PC-01", "김선생"}, "김선생 (PC-01)"},
        {{"PC-01", ""}, "PC-01"},
        {{"", "김선생"}, "김선생"},
        {{"", ""}, "10.0.0.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeerLabel(c.names, "10.0.0.5"), c.label);
}

}  // namespace
