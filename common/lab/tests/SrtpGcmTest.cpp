// SPDX-License-Identifier: GPL-3.0-or-later
// The portable SRTP (SrtpGcm.cpp) against the published answers: RFC 3711
// B.3's key derivation and RFC 7714's AEAD_AES_128_GCM examples (16.1,
// 17.1, 17.3), then what it refuses. Built on Linux (OpenSSL's AES) and for
// Windows (CNG's, run under Wine): both must give these bytes.
#include <gtest/gtest.h>

#include "LabTestSupport.h"
#include "lab/SrtpGcm.h"

namespace {

// Checks key derivation, sealing and opening against fixed byte strings, then checks that altered,
// cut, repeated and too old packets are refused. Packets are built from hex and sealed or opened
// in place, so a test that needs the same input again rebuilds or copies it. A session remembers
// which packet indexes it has handled: the tests that open the examples therefore take a new
// session for each case, while the window test keeps one sender and one receiver and depends on
// the order of its calls.
std::vector<uint8_t> Derive(const std::string& key, const std::string& salt, uint8_t label,
                            size_t size) {
    std::vector<uint8_t> k = FromHex(key), s = FromHex(salt), out(size);
    EXPECT_TRUE(DeriveSrtpKey(k.data(), s.data(), s.size(), label, out.data(), out.size()));
    return out;
}

TEST(SrtpGcm, KeyDerivationOfRfc3711) {
    const std::string key = "E1F97A0D3E018BE0D64FA32C06DE4139";
    const std::string salt = "0EC675AD498AFEEBB6960B3AABE6";
    EXPECT_EQ(ToHex(Derive(key, salt, kLabelRtpKey, 16)), "c61e7a93744f39ee10734afe3ff7a087");
    EXPECT_EQ(ToHex(Derive(key, salt, kLabelRtpSalt, 14)), "30cbbc08863d8c85d49db34a9ae1");
    // Label 1 (the authentication key), 94 bytes: six counter blocks.
    EXPECT_EQ(ToHex(Derive(key, salt, 0x01, 94)),
              "cebe321f6ff7716b6fd4ab49af256a156d38baa48f0a0acf3c34e2359e6cdbce"
              "e049646c43d9327ad175578ef72270986371c10c9a369ac2f94a8c5fbcdddc25"
              "6d6e919a48b610ef17c2041e474035766b68642c59bbfc2f34db60dbdfb2");
}

// RFC 7714's examples state the session key and salt themselves.
SrtpGcmPtr ExampleSession() {
    SrtpSessionKeys keys{};
    std::vector<uint8_t> key = FromHex("000102030405060708090a0b0c0d0e0f");
    std::vector<uint8_t> salt = FromHex("517569642070726f2071756f");  // "Quid pro quo"
    std::copy(key.begin(), key.end(), keys.key);
    std::copy(salt.begin(), salt.end(), keys.salt);
    // One session serves both the RTP and the RTCP examples, so the same key and 12-byte salt go
    // in twice. Handing them over directly keeps key derivation out of these tests.
    return OpenSrtpGcmWithKeys(keys, keys);
}

const char kRtpPlain[] =
    "8040f17b 8041f8d3 5501a0b2 47616c6c 69612065 7374206f 6d6e6973 20646976 69736120 "
    "696e2070 61727465 73207472 6573";
// 66 bytes: the 12-byte header in the clear, 38 encrypted bytes and the 16-byte tag.
const char kRtpSealed[] =
    "8040f17b 8041f8d3 5501a0b2 f24de3a3 fb34de6c acba861c 9d7e4bca be633bd5 0d294e6f "
    "42a5f47a 51c7d19b 36de3adf 8833899d 7f27beb1 6a9152cf 765ee439 0cce";
const char kRtcpPlain[] =
    "81c8000d 4d617273 4e545031 4e545032 52545020 0000042a 0000e930 4c756e61 deadbeef "
    "deadbeef deadbeef deadbeef deadbeef";
// 72 bytes: 8 of header, 44 encrypted, the 16-byte tag and a 4-byte trailer. The trailer 800005d4
// is the E flag (top bit, payload encrypted) over the index 0x5d4.
const char kRtcpSealed[] =
    "81c8000d 4d617273 63e94885 dcdab67c a727d766 2f6b7e99 7ff5c0f7 6c06f32d c676a5f1 "
    "730d6fda 4ce09b46 86303ded 0bb9275b c84aa458 96cf4d2f c5abf872 45d9eade 800005d4";
// The same index with the E flag clear: the payload stays readable, but the tag still covers it.
const char kRtcpTagOnly[] =
    "81c8000d 4d617273 4e545031 4e545032 52545020 0000042a 0000e930 4c756e61 deadbeef "
    "deadbeef deadbeef deadbeef deadbeef 841dd968 3dd78ec9 2ae58790 125f62b3 000005d4";

TEST(SrtpGcm, SealsRfc7714sExamples) {
    SrtpGcmPtr sender = ExampleSession();
    ASSERT_TRUE(sender);
    std::vector<uint8_t> rtp = FromHex(kRtpPlain), rtcp = FromHex(kRtcpPlain);
    ASSERT_TRUE(SealSrtp(*sender, rtp));
    EXPECT_EQ(ToHex(rtp), ToHex(FromHex(kRtpSealed))) << "16.1.1";
    // The index is part of the nonce and of the trailer, so it has to be the example's own for the
    // bytes to match.
    ASSERT_TRUE(SealSrtcpAt(*sender, 0x5d4, rtcp));
    EXPECT_EQ(ToHex(rtcp), ToHex(FromHex(kRtcpSealed))) << "17.1";
}

TEST(SrtpGcm, OpensRfc7714sExamples) {
    struct Case {
        const char* what;
        const char* sealed;
        const char* plain;
        bool control;
    };
    const Case cases[] = {
        {"16.1.2 SRTP", kRtpSealed, kRtpPlain, false},
        {"17.2 SRTCP, encrypted", kRtcpSealed, kRtcpPlain, true},
        {"17.3 SRTCP, tag only", kRtcpTagOnly, kRtcpPlain, true},
    };
    for (const Case& c : cases) {
        // Both SRTCP examples carry index 0x5d4, so a shared receiver would refuse the second as a
        // replay.
        SrtpGcmPtr receiver = ExampleSession();
        ASSERT_TRUE(receiver);
        std::vector<uint8_t> packet = FromHex(c.sealed);
        ASSERT_TRUE(c.control ? OpenSrtcp(*receiver, packet) : OpenSrtp(*receiver, packet))
            << c.what;
        EXPECT_EQ(ToHex(packet), ToHex(FromHex(c.plain))) << c.what;
        // The first opening left the plain packet here, so the sealed bytes are restored before
        // the replay.
        packet = FromHex(c.sealed);
        EXPECT_FALSE(c.control ? OpenSrtcp(*receiver, packet) : OpenSrtp(*receiver, packet))
            << c.what << ": a replay";
    }
}

TEST(SrtpGcm, RefusesChangedAndShortPackets) {
    struct Case {
        const char* what;
        const char* sealed;
        // 1000 + 27 leaves 27 bytes, one less than the smallest packet: 12 + 16 for RTP, 8 + 16 +
        // 4 for SRTCP.
        size_t flip;  // the byte changed; from 1000 on: cut to flip - 1000 bytes
        bool control;
        // 0x80 at byte 68 flips just the E flag, the top bit of the SRTCP trailer.
        uint8_t mask = 0x01;
    };
    const Case cases[] = {
        {"RTP header (AAD)", kRtpSealed, 1, false},
        {"RTP sequence number", kRtpSealed, 3, false},
        {"RTP payload", kRtpSealed, 20, false},
        {"RTP tag", kRtpSealed, 62, false},
        {"RTP, no room for a tag", kRtpSealed, 1000 + 27, false},
        {"SRTCP header", kRtcpSealed, 6, true},
        {"SRTCP payload", kRtcpSealed, 30, true},
        {"SRTCP E flag", kRtcpSealed, 68, true, 0x80},
        {"SRTCP index", kRtcpSealed, 71, true},
        {"SRTCP, tag-only payload", kRtcpTagOnly, 40, true},
        {"SRTCP, too short", kRtcpSealed, 1000 + 27, true},
    };
    for (const Case& c : cases) {
        SrtpGcmPtr receiver = ExampleSession();
        std::vector<uint8_t> packet = FromHex(c.sealed);
        if (c.flip >= 1000)
            packet.resize(c.flip - 1000);
        else
            packet.at(c.flip) ^= c.mask;
        EXPECT_FALSE(c.control ? OpenSrtcp(*receiver, packet) : OpenSrtp(*receiver, packet))
            << c.what;
        // The refused packet must not have marked its index as taken, or a forgery could block the
        // real packet that follows.
        packet = FromHex(c.sealed);
        EXPECT_TRUE(c.control ? OpenSrtcp(*receiver, packet) : OpenSrtp(*receiver, packet))
            << c.what << ": the untouched packet still opens";
    }
}

std::vector<uint8_t> Rtp(uint16_t sequence) {
    std::vector<uint8_t> packet = FromHex("80600000 00000bb8 00001234 0102030405060708");
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    // The last payload byte follows the sequence number too, so neighbouring packets differ in
    // their payload and not just in the header.
    packet.push_back(static_cast<uint8_t>(sequence));
    return packet;
}

// Out of order within the window, across a rollover of the sequence number,
// and nothing twice or from before the window.
TEST(SrtpGcm, ReplayWindowAndRollover) {
    std::vector<uint8_t> master(kSrtpMasterBytes, 0x5a);
    SrtpGcmPtr sender = OpenSrtpGcm(master.data());
    SrtpGcmPtr receiver = OpenSrtpGcm(master.data());
    ASSERT_TRUE(sender && receiver);
    std::vector<std::vector<uint8_t>> sealed;
    // 64000 + 1536 is 65536, so packet 1536 has sequence number 0 and the last one, 2099, has 563.
    for (uint32_t i = 0; i < 2100; ++i) {
        sealed.push_back(Rtp(static_cast<uint16_t>(64000 + i)));
        ASSERT_TRUE(SealSrtp(*sender, sealed.back())) << i;
    }
    // After 563, sequence number 64000 is taken as the round before the rollover, which gives the
    // first packet's index again. Sealing under it would reuse a GCM nonce.
    std::vector<uint8_t> again = Rtp(64000);
    EXPECT_FALSE(SealSrtp(*sender, again)) << "an index sealed already";
    auto open = [&](size_t i) {
        std::vector<uint8_t> packet = sealed[i];
        // Opening must also give back the exact plain packet; the copy keeps the sealed one for a
        // second try.
        return OpenSrtp(*receiver, packet) && packet == Rtp(static_cast<uint16_t>(64000 + i));
    };
    EXPECT_TRUE(open(0));
    EXPECT_TRUE(open(2));
    EXPECT_TRUE(open(1)) << "late, within the window";
    EXPECT_FALSE(open(1)) << "twice";
    for (size_t i = 3; i < 2100; ++i) {
        // These two are held back to arrive late, once 2099 is the newest.
        if (i != 1000 && i != 2000) {
            ASSERT_TRUE(open(i)) << "across the rollover at " << i;
        }
    }
    // 2000 is 99 behind the newest, 1000 is 1099 behind and so out of the window, and 1100 is 999
    // behind: still inside, but opened in the loop.
    EXPECT_TRUE(open(2000)) << "late, within the window past the rollover";
    EXPECT_FALSE(open(1000)) << "before the window (1024 behind the newest)";
    EXPECT_FALSE(open(1100)) << "taken";
}

}  // namespace
