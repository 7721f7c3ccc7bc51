// SPDX-License-Identifier: GPL-3.0-or-later
// The crypto primitives against published answers (FIPS 180-2, RFC 4231),
// and the lab's proof against a fixed answer: every backend must give the
// same bytes, or a client of one cannot prove itself to a server of another.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lab/LabCrypto.h"
#include "lab/LabHandshake.h"

namespace {

std::string Hex(const Digest256& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

TEST(LabCrypto, PublishedAnswers) {
    EXPECT_EQ(Hex(Sha256("abc", 3)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const char data[] = "what do ya want for nothing?";
    EXPECT_EQ(Hex(HmacSha256("Jefe", 4, data, std::strlen(data))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(LabCrypto, ProofOfAFixedSecretAndChallenge) {
    LabKey key;
    uint8_t challenge[kLabChallengeBytes];
    for (size_t i = 0; i < kLabSecretBytes; ++i) {
        key.secret[i] = static_cast<uint8_t>(i);
        challenge[i] = static_cast<uint8_t>(100 + i);
    }
    // HMAC-SHA256(secret, "vantrel lab client v1" || challenge)
    EXPECT_EQ(Hex(LabProof(key, challenge)),
              "eee58a20f73fb26f94f262dc20d3399c0b211cb218390717cab9e196e48d7d1d");
}

TEST(LabCrypto, SameBytesAndRandomBytes) {
    uint8_t a[32] = {}, b[32] = {};
    EXPECT_TRUE(SameBytes(a, b, sizeof(a)));
    b[31] = 1;
    EXPECT_FALSE(SameBytes(a, b, sizeof(a)));
    EXPECT_TRUE(SameBytes(a, b, 31));
    uint8_t first[32] = {}, second[32] = {};
    ASSERT_TRUE(RandomBytes(first, sizeof(first)));
    ASSERT_TRUE(RandomBytes(second, sizeof(second)));
    EXPECT_FALSE(SameBytes(first, second, sizeof(first)));
}

}  // namespace
