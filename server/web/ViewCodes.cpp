// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/ViewCodes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "relay/ConsoleLog.h"

namespace {

// Addresses whose window is over are swept once the map grows past this.
constexpr size_t kSweepAbove = 4096;

// A number below 10^6 with every value equally likely: draws that fall in
// the last, partial run of 10^6 are drawn again.
bool RandomCode(std::string& code) {
    // UINT32_MAX is 4294967295, so kLimit is 4294000000, which is 4294 whole runs of 10^6. Without
    // the cut, codes up to 967295 would come up slightly more often than the rest.
    constexpr uint32_t kRange = 1'000'000;
    constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % kRange;
    // A draw is rejected about twice in ten thousand, so the cap only keeps the loop finite.
    // Running out of attempts counts as a failure, like a failing generator.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t bytes[4];
        if (RAND_bytes(bytes, sizeof(bytes)) != 1)
            return false;
        uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                         uint32_t(bytes[3]) << 24;
        if (value >= kLimit)
            continue;
        value %= kRange;
        code.assign(kViewCodeDigits, '0');
        // Fills from the last digit backwards, so a small number keeps its leading zeros: 42
        // becomes 000042.
        for (size_t i = kViewCodeDigits; i-- > 0; value /= 10)
            code[i] = static_cast<char>('0' + value % 10);
        return true;
    }
    return false;
}

// High half of each byte first, so 0xA5 gives a5 and 32 bytes give 64 characters. ParseToken reads
// this same form back.
std::string Hex(const ViewTokenBytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Takes exactly what Hex writes: the full length in lowercase, so uppercase digits fail. On false,
// bytes may already be partly overwritten.
bool ParseToken(std::string_view text, ViewTokenBytes& bytes) {
    if (text.size() != 2 * kViewTokenBytes)
        return false;
    for (size_t i = 0; i < kViewTokenBytes; ++i) {
        int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// Mutex held. Forgets tokens unused for their time and windows that are over.
void Sweep(ViewCodes& codes, int64_t nowNs) {
    // A token with an open page stays however old it is. One without is dropped once the full 60 s
    // have passed.
    std::erase_if(codes.tokens, [nowNs](const ViewToken& token) {
        return token.pages == 0 && nowNs - token.lastUsedNs >= kViewTokenUnusedNs;
    });
    // Below this size, windows that are over may stay in the map, because CheckViewCode restarts
    // an old window itself when the address comes back.
    if (codes.wrong.size() <= kSweepAbove)
        return;
    std::erase_if(codes.wrong, [nowNs](const auto& entry) {
        return nowNs - entry.second.windowStartNs >= kViewCodeWindowNs;
    });
}

// Mutex held. Makes room for one more token of peer: the oldest unused
// token of peer goes when peer holds its most, the oldest unused one of any
// address when the store is full. False when only tokens in use are left.
bool MakeRoom(ViewCodes& codes, const std::string& peer) {
    auto oldestUnused = [&codes](bool samePeer, const std::string& of) {
        auto oldest = codes.tokens.end();
        for (auto it = codes.tokens.begin(); it != codes.tokens.end(); ++it) {
            // The strict comparison keeps the earlier stored token when two were last used at the
            // same time.
            if (it->pages == 0 && (!samePeer || it->peer == of) &&
                (oldest == codes.tokens.end() || it->lastUsedNs < oldest->lastUsedNs))
                oldest = it;
        }
        return oldest;
    };
    size_t ofPeer =
        static_cast<size_t>(std::count_if(codes.tokens.begin(), codes.tokens.end(),
                                          [&](const ViewToken& t) { return t.peer == peer; }));
    // At its own limit an address can only displace its own tokens, even if the store has room.
    // With 16 tokens all in use it gets no new one, and no other address loses one for it.
    bool full = ofPeer >= kMaxViewTokensPerAddress;
    if (!full && codes.tokens.size() < kMaxViewTokens)
        return true;
    auto oldest = oldestUnused(full, peer);
    if (oldest == codes.tokens.end())
        return false;
    codes.tokens.erase(oldest);
    return true;
}

// Mutex held. The token of peer equal to bytes, compared with every stored
// token in constant time each; null when there is none.
ViewToken* FindToken(ViewCodes& codes, const std::string& peer, const ViewTokenBytes& bytes) {
    ViewToken* found = nullptr;
    // The loop runs on after a match, so its length does not tell where the token is stored. The
    // pointer returned points into the vector and is good only until tokens changes, so callers
    // use it under the same lock.
    for (auto& token : codes.tokens) {
        bool same = CRYPTO_memcmp(token.bytes.data(), bytes.data(), bytes.size()) == 0;
        if (same && token.peer == peer)
            found = &token;
    }
    return found;
}

}  // namespace

bool RenewViewCode(ViewCodes& codes) {
    std::string code;
    if (!RandomCode(code)) {
        ConsoleLog("[오류] 브라우저 보기 코드를 만들지 못했습니다\n");
        return false;
    }
    {
        // Only the assignment needs the lock. Drawing the code and writing to the console happen
        // outside it, so checks of codes and tokens do not wait for them.
        std::lock_guard<std::mutex> lock(codes.mutex);
        codes.code = code;
    }
    ConsoleLog("[브라우저] 보기 코드: " + code + "\n");
    return true;
}

std::string CurrentViewCode(ViewCodes& codes) {
    std::lock_guard<std::mutex> lock(codes.mutex);
    return codes.code;
}

ViewCodeAnswer CheckViewCode(ViewCodes& codes, const std::string& peer, std::string_view typed,
                             int64_t nowNs) {
    ViewCodeAnswer answer;
    std::lock_guard<std::mutex> lock(codes.mutex);
    // Sweeping comes before the entry is looked up, since it may erase this address's entry and
    // would leave the reference below dangling.
    Sweep(codes, nowNs);
    auto& wrong = codes.wrong[peer];
    // The window is fixed, not sliding: it starts with a check and later wrong codes do not extend
    // it. A right code does not clear the count either.
    if (nowNs - wrong.windowStartNs >= kViewCodeWindowNs)
        wrong = WrongViewCodes{nowNs, 0};
    // Decided before the code is compared, so a refusal does not tell whether the code was right.
    // With a window begun at 100 s and a check at 130 s, retryAfterNs is 30 s.
    if (wrong.count >= kMaxWrongViewCodes) {
        answer.result = ViewCodeResult::Refused;
        answer.retryAfterNs = wrong.windowStartNs + kViewCodeWindowNs - nowNs;
        return answer;
    }
    // Both sizes are checked first because the comparison reads six bytes from each side. This
    // also means nothing matches before the first code is made.
    bool right = codes.code.size() == kViewCodeDigits && typed.size() == kViewCodeDigits &&
                 CRYPTO_memcmp(codes.code.data(), typed.data(), kViewCodeDigits) == 0;
    if (!right) {
        // True just for the fifth wrong code of a window, as later ones are refused above without
        // counting. The result stays at its default, Wrong.
        answer.limitReached = ++wrong.count == kMaxWrongViewCodes;
        return answer;
    }
    ViewToken token;
    token.peer = peer;
    token.lastUsedNs = nowNs;
    if (!MakeRoom(codes, peer) || RAND_bytes(token.bytes.data(), kViewTokenBytes) != 1) {
        answer.result = ViewCodeResult::NoTokens;
        return answer;
    }
    answer.result = ViewCodeResult::Right;
    answer.token = Hex(token.bytes);
    codes.tokens.push_back(std::move(token));
    return answer;
}

bool TakeViewToken(ViewCodes& codes, const std::string& peer, std::string_view token,
                   int64_t nowNs) {
    ViewTokenBytes bytes{};
    // A malformed token is turned away before the lock is taken.
    if (!ParseToken(token, bytes))
        return false;
    std::lock_guard<std::mutex> lock(codes.mutex);
    // Sweeping first makes the time limit exact: a token unused for 60 s is gone before the
    // lookup, even if no other call has removed it yet.
    Sweep(codes, nowNs);
    ViewToken* found = FindToken(codes, peer, bytes);
    if (found == nullptr)
        return false;
    // Several pages may share one token. While the count is above zero, neither Sweep nor MakeRoom
    // removes it, so each successful take needs its ReleaseViewToken.
    ++found->pages;
    found->lastUsedNs = nowNs;
    return true;
}

void ReleaseViewToken(ViewCodes& codes, const std::string& peer, std::string_view token,
                      int64_t nowNs) {
    ViewTokenBytes bytes{};
    if (!ParseToken(token, bytes))
        return;
    std::lock_guard<std::mutex> lock(codes.mutex);
    ViewToken* found = FindToken(codes, peer, bytes);
    if (found != nullptr && found->pages > 0) {
        --found->pages;
        // The unused time counts from the last page's closing, not from its opening, which leaves
        // a page that was open for hours the full 60 s to reconnect.
        found->lastUsedNs = nowNs;
    }
}
