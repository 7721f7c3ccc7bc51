// SPDX-License-Identifier: GPL-3.0-or-later
// A locked lab's group key: what one share's sender seals, that share's
// receivers open, each flow under its own key; anything else is refused.
#include <gtest/gtest.h>

#include "lab/GroupCipher.h"

namespace {

// Builds small RTP packets, seals them with a sending cipher and opens them with a receiving one
// made from the same key. The calls change the packet in place, so the tests copy whatever they
// need again, such as a sealed packet for a replay. Both ciphers live for one test, and the
// receiver remembers what it took, so sequence numbers must not repeat within a flow unless a
// refusal is expected.
std::vector<uint8_t> RtpPacket(uint16_t sequence, uint32_t ssrc, size_t payload) {
    std::vector<uint8_t> p{0x80,
                           96,
                           static_cast<uint8_t>(sequence >> 8),
                           static_cast<uint8_t>(sequence),
                           0,
                           0,
                           0x0B,
                           0xB8,
                           static_cast<uint8_t>(ssrc >> 24),
                           static_cast<uint8_t>(ssrc >> 16),
                           static_cast<uint8_t>(ssrc >> 8),
                           static_cast<uint8_t>(ssrc)};
    for (size_t i = 0; i < payload; ++i)
        p.push_back(static_cast<uint8_t>(i * 7 + sequence));
    return p;
}

struct GroupCipherTest : ::testing::Test {
    std::vector<uint8_t> key, otherKey;
    GroupCipherPtr sender, receiver;
    void SetUp() override {
        // The keys must differ, or the stranger's packets in the refusal test would open.
        ASSERT_TRUE(NewGroupKey(key));
        ASSERT_TRUE(NewGroupKey(otherKey));
        ASSERT_EQ(key.size(), kGroupKeyBytes);
        ASSERT_NE(key, otherKey);
        sender = OpenGroupCipher(key, true);
        receiver = OpenGroupCipher(key, false);
        ASSERT_TRUE(sender && receiver);
    }
};

TEST_F(GroupCipherTest, EachFlowOpensUnderItsOwnKeyAndHidesThePayload) {
    for (int flow = 0; flow < kGroupFlows; ++flow) {
        for (uint16_t sequence = 100; sequence < 110; ++sequence) {
            const std::vector<uint8_t> plain = RtpPacket(sequence, 0x1234, 300);
            std::vector<uint8_t> sealed = plain;
            ASSERT_TRUE(SealGroupPacket(*sender, flow, sealed));
            // Sealing adds 16 bytes: a packet of 12 + 300 becomes 328, with the payload still at
            // bytes 12 to 311. The next check compares just that range, leaving out the RTP header
            // and the added tag.
            EXPECT_EQ(sealed.size(), plain.size() + 16) << "the GCM tag";
            EXPECT_NE(std::vector<uint8_t>(sealed.begin() + 12, sealed.begin() + 312),
                      std::vector<uint8_t>(plain.begin() + 12, plain.end()));
            std::vector<uint8_t> opened = sealed;
            ASSERT_TRUE(OpenGroupPacket(*receiver, flow, opened)) << flow;
            EXPECT_EQ(opened, plain);
            if (flow > 0) {
                std::vector<uint8_t> wrongFlow = sealed;
                EXPECT_FALSE(OpenGroupPacket(*receiver, 0, wrongFlow));
            }
        }
    }
    // An RTCP packet whose length field of 3 counts 32-bit words less one: (3 + 1) * 4 = 16 bytes,
    // the size of the array.
    std::vector<uint8_t> control{0x80, 204, 0, 3, 0, 0, 0x12, 0x34, 'V', 'T', 'S', 'Z', 1, 2, 3, 4};
    const std::vector<uint8_t> plainControl = control;
    ASSERT_TRUE(SealGroupControl(*sender, control));
    ASSERT_TRUE(OpenGroupControl(*receiver, control));
    EXPECT_EQ(control, plainControl);
}

TEST_F(GroupCipherTest, ForeignOldChangedAndReplayedPacketsAreRefused) {
    GroupCipherPtr stranger = OpenGroupCipher(otherKey, true);
    ASSERT_TRUE(stranger);
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
    };
    std::vector<uint8_t> good = RtpPacket(7, 0x1234, 200);
    ASSERT_TRUE(SealGroupPacket(*sender, 0, good));
    // Opening a copy leaves good sealed, so that the same bytes can come again below as the
    // replay.
    std::vector<uint8_t> opened = good;
    ASSERT_TRUE(OpenGroupPacket(*receiver, 0, opened));
    std::vector<uint8_t> foreign = RtpPacket(8, 0x1234, 200);
    ASSERT_TRUE(SealGroupPacket(*stranger, 0, foreign));
    std::vector<uint8_t> changed = RtpPacket(9, 0x1234, 200);
    ASSERT_TRUE(SealGroupPacket(*sender, 0, changed));
    // Byte 40 lies in the payload, which starts at 12, so the header still names the same stream
    // and sequence number.
    changed[40] ^= 1;
    std::vector<Case> cases{
        {"another key (another source, or an old share's)", foreign},
        {"a changed byte", changed},
        {"a replay", good},
        {"plain RTP", RtpPacket(10, 0x1234, 200)},
        {"too short", {0x80, 96, 0}},
    };
    for (Case& c : cases)
        EXPECT_FALSE(OpenGroupPacket(*receiver, 0, c.packet)) << c.what;
    // Sequence 11 has not been used before, so a refusal here would mean that one of the bad
    // packets had upset the receiver's state.
    std::vector<uint8_t> after = RtpPacket(11, 0x1234, 200);
    ASSERT_TRUE(SealGroupPacket(*sender, 0, after));
    EXPECT_TRUE(OpenGroupPacket(*receiver, 0, after)) << "the stream goes on after refusals";
}

TEST(GroupCipherKeys, AKeyOfAnotherLengthOpensNothing) {
    // One byte short and empty: both give a null cipher, for the sending and the receiving end
    // alike.
    EXPECT_FALSE(OpenGroupCipher(std::vector<uint8_t>(kGroupKeyBytes - 1, 1), true));
    EXPECT_FALSE(OpenGroupCipher({}, false));
}

}  // namespace
