// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's payloads byte by byte, and what their readers refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/TeacherMessages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The leading 1 in each payload is the message version, and the fields follow in a fixed order.
// Numbers go low byte first: the session 0x04030201 becomes 1, 2, 3, 4, so a swapped byte order
// would show. The state's bool goes out as a whole byte, 1 for true.
TEST(TeacherMessages, FixedLayoutsByteByByte) {
    EXPECT_EQ(PackTeacherLogin("pw"), (Bytes{1, 'p', 'w'}));
    EXPECT_EQ(PackTeacherState({2, 1, true}), (Bytes{1, 2, 1, 1}));
    EXPECT_EQ(PackTeacherCommand({3, 0x04030201}), (Bytes{1, 3, 1, 2, 3, 4}));
    EXPECT_EQ(PackShareNotice(6), (Bytes{1, 6}));
    EXPECT_EQ(PackViewerRule(kViewerRuleFullScreen), (Bytes{1, 1}));
}

TEST(TeacherMessages, RosterByteByByte) {
    const Bytes packed =
        PackClassRoster({{7, kRosterPresenting | kRosterTeacher, "김", "PC-01", "10.0.0.2"},
                         {0x01000000, kRosterAsking, "", "", ""}});
    // The count takes two bytes, the id four, and each string has a one-byte length that counts
    // UTF-8 bytes, so the single letter 김 has length 3. The second entry's id sets only the
    // highest byte, and its three empty strings shrink to three zero lengths.
    const Bytes expected = {1, 2,   0,                                     // count
                            7, 0,   0,   0,   5,   3,   0xEA, 0xB9, 0x80,  // id, flags, user
                            5, 'P', 'C', '-', '0', '1',                    // machine
                            8, '1', '0', '.', '0', '.', '0',  '.',  '2',   // address
                            0, 0,   0,   1,   2,   0,   0,    0};
    EXPECT_EQ(packed, expected);
    std::vector<RosterEntry> roster;
    ASSERT_TRUE(UnpackClassRoster(packed.data(), packed.size(), roster));
    ASSERT_EQ(roster.size(), 2u);
    EXPECT_EQ(roster[0].user, "김");
    EXPECT_EQ(roster[0].address, "10.0.0.2");
    EXPECT_EQ(roster[1].id, 0x01000000u);
    EXPECT_EQ(roster[1].flags, kRosterAsking);
}

TEST(TeacherMessages, ReadersRefuseBrokenPayloads) {
    std::string password;
    TeacherStateInfo state;
    TeacherCommandInfo command;
    uint8_t value = 0;
    std::vector<RosterEntry> roster;
    // One version byte and 257 of password. The cases pass this buffer twice: length 258 is one
    // byte over the limit, length 257 leaves the longest password accepted, 256 bytes.
    Bytes longLogin(258, 'a');
    longLogin[0] = kTeacherMessagesVersion;
    // The readers run while this table is being filled, so accepted already holds each answer and
    // the loop below only compares it with ok. A login of version 2 is refused, but a state of
    // version 2 with a byte too many is read, so the two readers treat later versions differently.
    struct Case {
        const char* what;
        bool accepted;
        bool ok;
    } cases[] = {
        {"empty login", UnpackTeacherLogin(nullptr, 0, password), false},
        {"login without password", UnpackTeacherLogin(Bytes{1}.data(), 1, password), false},
        {"login of version 2", UnpackTeacherLogin(Bytes{2, 'a'}.data(), 2, password), false},
        {"login of 257 bytes", UnpackTeacherLogin(longLogin.data(), 258, password), false},
        {"login of 256 bytes", UnpackTeacherLogin(longLogin.data(), 257, password), true},
        {"state short", UnpackTeacherState(Bytes{1, 2, 0}.data(), 3, state), false},
        {"state of version 0", UnpackTeacherState(Bytes{0, 2, 0, 0}.data(), 4, state), false},
        {"state of a later version", UnpackTeacherState(Bytes{2, 2, 0, 0, 9}.data(), 5, state),
         true},
        {"command short", UnpackTeacherCommand(Bytes{1, 2, 0, 0, 0}.data(), 5, command), false},
        {"notice empty", UnpackShareNotice(Bytes{1}.data(), 1, value), false},
        {"rule empty", UnpackViewerRule(Bytes{1}.data(), 1, value), false},
        {"roster short of its count", UnpackClassRoster(Bytes{1, 1, 0}.data(), 3, roster), false},
        {"roster field over its end",
         UnpackClassRoster(Bytes{1, 1, 0, 1, 0, 0, 0, 0, 9, 'a'}.data(), 10, roster), false},
        {"roster empty", UnpackClassRoster(Bytes{1, 0, 0}.data(), 3, roster), true},
    };
    // what names the failing row, since every row fails on this same line.
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, c.ok) << c.what;
}

}  // namespace
