// SPDX-License-Identifier: GPL-3.0-or-later
// The locked lab's pieces that need no network: the gate's places, the
// first byte's classification and the server's own options.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestSockets.h"
#include "relay/LabGate.h"
#include "relay/ServerProgram.h"
#include "relay/StreamOpening.h"

namespace {

// A connection in the gate: the server's end in the gate, the client's to
// see whether the server's end was shut down.
struct Waiting {
    // Held by pointer, so a Waiting can be moved without its two sockets changing place.
    std::unique_ptr<SocketPair> pair = std::make_unique<SocketPair>();
    std::string peer;
    uint64_t ticket = 0;
};

// An end that was shut down makes the other one readable with an end of stream. An idle open pair
// has nothing to read, so the zero timeout answers at once with false.
bool ShutDown(const Waiting& waiting) {
    return WaitReadable(waiting.pair->b, 0) && ClosedByPeer(waiting.pair->b);
}

struct GateCase {
    const char* name;
    size_t perAddress;
    size_t total;
    std::vector<std::string> arrivals;  // peers in the order they come
    std::vector<size_t> madeWay;        // indexes of arrivals shut down
};

class GatePlaces : public ::testing::TestWithParam<GateCase> {};

// Enters every arrival in order, then compares who was shut down with madeWay.
TEST_P(GatePlaces, NewestTakesThePlaceOfTheOldestOfTheFullestAddress) {
    const GateCase& c = GetParam();
    LabGate gate;
    gate.perAddress = c.perAddress;
    gate.total = c.total;
    std::vector<Waiting> waiting(c.arrivals.size());
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
        waiting[i].peer = c.arrivals[i];
        waiting[i].ticket = EnterGate(gate, waiting[i].pair->a, c.arrivals[i]);
    }
    // Checked only after the last arrival, since any later one may still push out an earlier one.
    for (size_t i = 0; i < waiting.size(); ++i) {
        bool expected = std::find(c.madeWay.begin(), c.madeWay.end(), i) != c.madeWay.end();
        EXPECT_EQ(ShutDown(waiting[i]), expected) << "arrival " << i;
        // A ticket whose place was taken is no longer in the gate, so LeaveGate answers false for
        // just the arrivals that were shut down.
        EXPECT_EQ(LeaveGate(gate, waiting[i].ticket), !expected) << "arrival " << i;
    }
    EXPECT_EQ(GateCount(gate), 0u);
}

// In KeyHolderOutlastsAFlood the first four arrivals (holder, x, x, y) fill the total of 4. The
// next three each need a place, and arrivals 1, 2 and 3 lose theirs, while holder, with a single
// place, is never the fullest. In TieGoesToTheOldest b and a hold one each, so c takes the place
// of b, which came first.
INSTANTIATE_TEST_SUITE_P(
    Gate, GatePlaces,
    ::testing::Values(
        GateCase{"RoomForAll", 2, 4, {"a", "b", "a", "b"}, {}},
        GateCase{"OwnAddressFull", 2, 10, {"a", "a", "b", "a"}, {0}},
        GateCase{"TotalFullFullestAddressYields", 3, 4, {"a", "b", "b", "c", "d"}, {1}},
        GateCase{
            "KeyHolderOutlastsAFlood", 3, 4, {"holder", "x", "x", "y", "y", "x", "y"}, {1, 2, 3}},
        GateCase{"TieGoesToTheOldest", 5, 2, {"b", "a", "c"}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatePlaces, CountsByAddress) {
    LabGate gate;
    SocketPair one, two;
    uint64_t first = EnterGate(gate, one.a, "10.0.0.1");
    // This ticket is dropped on purpose: the place stays taken and is the one still counted after
    // the first has left.
    EnterGate(gate, two.a, "10.0.0.1");
    EXPECT_EQ(GateCount(gate, "10.0.0.1"), 2u);
    EXPECT_TRUE(LeaveGate(gate, first));
    EXPECT_FALSE(LeaveGate(gate, first)) << "a place is given back once";
    EXPECT_EQ(GateCount(gate, "10.0.0.1"), 1u);
    EXPECT_EQ(GateCount(gate, "10.0.0.2"), 0u);
}

TEST(GatePlaces, InAllTakeAtMostHalfTheRoomSessionsLeave) {
    // Without any session room one place remains, 112 gives its half, and for 262'128 the half of
    // 131'064 gives way to the fixed bound kLabGateTotal.
    EXPECT_EQ(GateTotalFor(0), 1u);
    EXPECT_EQ(GateTotalFor(112), 56u);
    EXPECT_EQ(GateTotalFor(262'128), kLabGateTotal);
}

TEST(StreamOpening, OnlyATlsHandshakeRecordOpensTheLabHandshake) {
    uint8_t magic[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, 1, 0}, magic);
    EXPECT_EQ(ClassifyOpening(magic, sizeof(magic)), StreamOpening::Other);
    const uint8_t hello[] = {0x16, 0x03, 0x01};
    // One byte is enough to decide: 0x16 is the TLS record type for a handshake.
    EXPECT_EQ(ClassifyOpening(hello, 1), StreamOpening::TlsHandshake);
    EXPECT_EQ(ClassifyOpening(hello, 3), StreamOpening::TlsHandshake);
    const uint8_t http[] = {'G', 'E', 'T'};
    EXPECT_EQ(ClassifyOpening(http, 3), StreamOpening::Other);
    // With length 0 the array's first byte must not count, though it is 0x16.
    EXPECT_EQ(ClassifyOpening(hello, 0), StreamOpening::Unknown);
}

struct OptionsCase {
    const char* name;
    std::vector<std::string> words;  // after the program's name
    bool accepted;
    std::string labKey, newLabKey;
    std::vector<std::string> rest;  // left for AnswerProgramOptions
};

class ServerOptionWords : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ServerOptionWords, AreTakenOrRefused) {
    const OptionsCase& c = GetParam();
    std::vector<std::string> words = {"Server"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // The pointers lead into the strings of words, so words must not grow or change from here on.
    // The closing null mirrors what main receives and is not counted in argc.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    ServerOptions options;
    std::string why;
    ASSERT_EQ(TakeServerOptions(argc, argv.data(), options, why), c.accepted) << why;
    // A refusal must give its reason; what it leaves in options and argv is not checked.
    if (!c.accepted) {
        EXPECT_FALSE(why.empty());
        return;
    }
    EXPECT_EQ(options.labKey, c.labKey);
    EXPECT_EQ(options.newLabKey, c.newLabKey);
    // TakeServerOptions takes its own words out and lowers argc: for "--help --lab-key /k" it goes
    // from 4 to 2, leaving the program's name and "--help", with the null moved up to argv[2].
    std::vector<std::string> rest(argv.begin() + 1, argv.begin() + argc);
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(argv[argc], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ServerOptionWords,
    ::testing::Values(
        OptionsCase{"None", {}, true, "", "", {}},
        OptionsCase{"LabKey", {"--lab-key", "/k"}, true, "/k", "", {}},
        OptionsCase{"NewLabKey", {"--new-lab-key", "n.key"}, true, "", "n.key", {}},
        OptionsCase{"OthersLeft", {"--help", "--lab-key", "/k"}, true, "/k", "", {"--help"}},
        OptionsCase{"MissingValue", {"--lab-key"}, false, "", "", {}},
        OptionsCase{"EmptyValue", {"--lab-key", ""}, false, "", "", {}},
        OptionsCase{"Twice", {"--lab-key", "a", "--lab-key", "b"}, false, "", "", {}},
        OptionsCase{"Both", {"--lab-key", "a", "--new-lab-key", "b"}, false, "", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
