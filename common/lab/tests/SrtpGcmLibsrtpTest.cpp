// SPDX-License-Identifier: GPL-3.0-or-later
// The portable SRTP (SrtpGcm.cpp, here on OpenSSL's AES) against libsrtp2
// (GroupCipherSrtp.cpp) under one group key: every flow's packets, across a
// rollover of the sequence number, and the size packet come out as the same
// bytes from both, and each opens what the other sealed. Windows seals with
// the portable code, so this is what lets a Windows and a Linux machine
// share a locked room's stream (LabWineInteropTest.cpp runs it across
// processes under Wine).
#include <gtest/gtest.h>

#include "LabTestSupport.h"
#include "lab/GroupCipher.h"
#include "lab/SrtpGcm.h"

namespace {

struct Ends {
    std::vector<uint8_t> key;
    GroupCipherPtr libsrtpSender, libsrtpReceiver;
    SrtpGcmPtr portableSender[kGroupFlows], portableReceiver[kGroupFlows];
    Ends() {
        EXPECT_TRUE(NewGroupKey(key));
        libsrtpSender = OpenGroupCipher(key, true);
        libsrtpReceiver = OpenGroupCipher(key, false);
        for (int flow = 0; flow < kGroupFlows; ++flow) {
            portableSender[flow] = OpenSrtpGcm(key.data() + flow * kGroupFlowKeyBytes);
            portableReceiver[flow] = OpenSrtpGcm(key.data() + flow * kGroupFlowKeyBytes);
        }
    }
};

TEST(SrtpGcmAgainstLibsrtp, SameBytesBothWaysOnEveryFlow) {
    Ends ends;
    ASSERT_TRUE(ends.libsrtpSender && ends.libsrtpReceiver);
    for (int flow = 0; flow < kGroupFlows; ++flow) {
        for (uint32_t i = 0; i < 300; ++i) {
            const uint16_t sequence = static_cast<uint16_t>(65400 + i * 2);  // wraps at 68
            const std::vector<uint8_t> plain = GroupTestPacket(sequence, flow, 1 + (i * 97) % 1300);
            std::vector<uint8_t> byLibsrtp = plain, byPortable = plain;
            ASSERT_TRUE(SealGroupPacket(*ends.libsrtpSender, flow, byLibsrtp));
            ASSERT_TRUE(SealSrtp(*ends.portableSender[flow], byPortable));
            ASSERT_EQ(ToHex(byPortable), ToHex(byLibsrtp)) << "flow " << flow << " at " << i;
            ASSERT_TRUE(OpenSrtp(*ends.portableReceiver[flow], byLibsrtp));
            ASSERT_TRUE(OpenGroupPacket(*ends.libsrtpReceiver, flow, byPortable));
            ASSERT_EQ(byLibsrtp, plain);
            ASSERT_EQ(byPortable, plain);
        }
    }
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> plain = FromHex("80cc0003 5eed0001 5654535a 00000500");
        std::vector<uint8_t> byLibsrtp = plain, byPortable = plain;
        ASSERT_TRUE(SealGroupControl(*ends.libsrtpSender, byLibsrtp));
        ASSERT_TRUE(SealSrtcp(*ends.portableSender[0], byPortable));
        ASSERT_EQ(ToHex(byPortable), ToHex(byLibsrtp)) << "size packet " << i;
        ASSERT_TRUE(OpenSrtcp(*ends.portableReceiver[0], byLibsrtp));
        ASSERT_TRUE(OpenGroupControl(*ends.libsrtpReceiver, byPortable));
        EXPECT_EQ(byLibsrtp, plain);
        EXPECT_EQ(byPortable, plain);
    }
}

// What libsrtp2 refuses the portable code refuses, and the other way round.
TEST(SrtpGcmAgainstLibsrtp, BothRefuseTheSamePackets) {
    Ends ends, otherShare;
    std::vector<std::vector<uint8_t>> sealed;
    for (uint16_t sequence = 10; sequence < 1400; ++sequence) {
        sealed.push_back(GroupTestPacket(sequence, 0, 40));
        ASSERT_TRUE(SealGroupPacket(*ends.libsrtpSender, 0, sealed.back()));
    }
    std::vector<uint8_t> changed = sealed[5], old = GroupTestPacket(20, 0, 40);
    changed[30] ^= 0x40;
    ASSERT_TRUE(SealGroupPacket(*otherShare.libsrtpSender, 0, old));
    struct Step {
        const char* what;
        std::vector<uint8_t> packet;
        bool taken;
    };
    const Step steps[] = {
        {"first", sealed[0], true},
        {"changed", changed, false},
        {"an old share's key", old, false},
        {"plain", GroupTestPacket(30, 0, 40), false},
        {"far ahead", sealed[1300], true},
        {"late, in the window", sealed[400], true},
        {"a replay", sealed[400], false},
        {"before the window", sealed[200], false},
        {"the newest again", sealed[1300], false},
    };
    for (const Step& step : steps) {
        std::vector<uint8_t> a = step.packet, b = step.packet;
        EXPECT_EQ(OpenGroupPacket(*ends.libsrtpReceiver, 0, a), step.taken) << step.what;
        EXPECT_EQ(OpenSrtp(*ends.portableReceiver[0], b), step.taken) << step.what;
    }
}

}  // namespace
