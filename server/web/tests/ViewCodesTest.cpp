// SPDX-License-Identifier: GPL-3.0-or-later
// A locked lab's viewing codes and tokens on a clock the test gives: the
// codes' digits, how long a token lives, how many an address may hold, and
// the wrong-code window.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "HubTestSupport.h"
#include "web/ViewCodes.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

std::string RightToken(ViewCodes& codes, const std::string& peer, int64_t now) {
    ViewCodeAnswer answer = CheckViewCode(codes, peer, CurrentViewCode(codes), now);
    return answer.result == ViewCodeResult::Right ? answer.token : std::string();
}

// Every code is six digits, and each leading digit comes about as often as
// the others (2000 draws: 200 each expected, 14 the standard deviation).
TEST(ViewCodes, CodesAreSixDigitsEvenlySpread) {
    ConsoleCapture console;
    ViewCodes codes;
    std::array<int, 10> leading{};
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(RenewViewCode(codes));
        std::string code = CurrentViewCode(codes);
        ASSERT_EQ(code.size(), kViewCodeDigits);
        for (char c : code)
            ASSERT_TRUE(c >= '0' && c <= '9') << code;
        ++leading[static_cast<size_t>(code[0] - '0')];
    }
    for (int count : leading) {
        EXPECT_GT(count, 120);
        EXPECT_LT(count, 280);
    }
    EXPECT_GE(console.CountOf("[브라우저] 보기 코드: " + CurrentViewCode(codes) + "\n"), 1);
}

// A token is good for its own address only; it lives while a page uses it
// and for a minute unused, and a new code does not end it.
TEST(ViewCodes, TokenLivesWhileUsedAndAMinuteAfter) {
    ConsoleCapture console;
    ViewCodes codes;
    ASSERT_TRUE(RenewViewCode(codes));
    const int64_t t0 = 100 * kSecond;
    std::string token = RightToken(codes, "10.0.0.1", t0);
    ASSERT_EQ(token.size(), 2 * kViewTokenBytes);
    EXPECT_FALSE(TakeViewToken(codes, "10.0.0.2", token, t0));
    std::string other = token;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(TakeViewToken(codes, "10.0.0.1", other, t0));

    ASSERT_TRUE(TakeViewToken(codes, "10.0.0.1", token, t0 + 59 * kSecond));
    ASSERT_TRUE(RenewViewCode(codes));
    EXPECT_TRUE(TakeViewToken(codes, "10.0.0.1", token, t0 + 500 * kSecond)) << "in use: kept";
    ReleaseViewToken(codes, "10.0.0.1", token, t0 + 600 * kSecond);
    EXPECT_TRUE(TakeViewToken(codes, "10.0.0.1", token, t0 + 600 * kSecond)) << "one page left";
    ReleaseViewToken(codes, "10.0.0.1", token, t0 + 600 * kSecond);
    ReleaseViewToken(codes, "10.0.0.1", token, t0 + 600 * kSecond);
    EXPECT_TRUE(TakeViewToken(codes, "10.0.0.1", token, t0 + 659 * kSecond));
    ReleaseViewToken(codes, "10.0.0.1", token, t0 + 659 * kSecond);
    EXPECT_FALSE(TakeViewToken(codes, "10.0.0.1", token, t0 + 719 * kSecond)) << "a minute unused";
}

// An address holds at most 16 tokens: a new one replaces its oldest unused
// one, and while all 16 are in use no new one is given.
TEST(ViewCodes, AnAddressHoldsItsMostTokens) {
    ConsoleCapture console;
    ViewCodes codes;
    ASSERT_TRUE(RenewViewCode(codes));
    std::vector<std::string> tokens;
    for (size_t i = 0; i < kMaxViewTokensPerAddress; ++i)
        tokens.push_back(RightToken(codes, "10.0.0.1", int64_t(i) * kSecond));
    std::string newest = RightToken(codes, "10.0.0.1", 20 * kSecond);
    ASSERT_FALSE(newest.empty());
    EXPECT_FALSE(TakeViewToken(codes, "10.0.0.1", tokens[0], 20 * kSecond)) << "the oldest went";
    for (size_t i = 1; i < tokens.size(); ++i)
        EXPECT_TRUE(TakeViewToken(codes, "10.0.0.1", tokens[i], 20 * kSecond)) << i;
    EXPECT_TRUE(TakeViewToken(codes, "10.0.0.1", newest, 20 * kSecond));
    ViewCodeAnswer full = CheckViewCode(codes, "10.0.0.1", CurrentViewCode(codes), 21 * kSecond);
    EXPECT_EQ(full.result, ViewCodeResult::NoTokens);
    EXPECT_FALSE(RightToken(codes, "10.0.0.2", 21 * kSecond).empty()) << "another address";
}

// Five wrong codes within the window, then every code is refused until the
// window, which the first wrong code started, is over.
TEST(ViewCodes, WrongCodesCloseTheWindow) {
    ConsoleCapture console;
    ViewCodes codes;
    ASSERT_TRUE(RenewViewCode(codes));
    const std::string code = CurrentViewCode(codes);
    const std::string wrong = code == "000000" ? "000001" : "000000";
    const int64_t t0 = 1000 * kSecond;
    for (int i = 0; i < kMaxWrongViewCodes; ++i) {
        ViewCodeAnswer answer = CheckViewCode(codes, "10.0.0.9", wrong, t0 + i * kSecond);
        EXPECT_EQ(answer.result, ViewCodeResult::Wrong);
        EXPECT_EQ(answer.limitReached, i == kMaxWrongViewCodes - 1);
    }
    for (const std::string& typed : {code, std::string("12345"), code + "0"}) {
        ViewCodeAnswer refused = CheckViewCode(codes, "10.0.0.9", typed, t0 + 20 * kSecond);
        EXPECT_EQ(refused.result, ViewCodeResult::Refused) << typed;
        EXPECT_EQ(refused.retryAfterNs, 40 * kSecond);
    }
    EXPECT_EQ(CheckViewCode(codes, "10.0.0.9", code, t0 + 59 * kSecond).result,
              ViewCodeResult::Refused);
    EXPECT_EQ(CheckViewCode(codes, "10.0.0.9", code, t0 + 60 * kSecond).result,
              ViewCodeResult::Right);
    EXPECT_EQ(CheckViewCode(codes, "10.0.0.9", code.substr(0, 5), t0 + 61 * kSecond).result,
              ViewCodeResult::Wrong);
}

}  // namespace
