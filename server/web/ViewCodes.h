// SPDX-License-Identifier: GPL-3.0-or-later
// The browsers' way into a locked lab: a short viewing code, shown to the
// presenter and on the console, which a page trades for a token; the token
// lets that page's WebSocket through. Wrong codes are limited per address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kViewCodeDigits = 6;
// Wrong codes one address may try in a window; the window's rest refuses
// every code, the right one too.
constexpr int kMaxWrongViewCodes = 5;
constexpr int64_t kViewCodeWindowNs = 60'000'000'000;
constexpr size_t kViewTokenBytes = 32;
// A token no page has used for this long is forgotten; a page that loses
// its WebSocket reconnects with its token within it.
constexpr int64_t kViewTokenUnusedNs = 60'000'000'000;
// Tokens kept at once for one address and in all; a new one replaces the
// oldest unused one.
constexpr size_t kMaxViewTokensPerAddress = 16;
constexpr size_t kMaxViewTokens = 1024;

using ViewTokenBytes = std::array<uint8_t, kViewTokenBytes>;

struct ViewToken {
    ViewTokenBytes bytes{};
    std::string peer;  // the only address it is good for
    int64_t lastUsedNs = 0;
    int pages = 0;  // open WebSockets that came in with it
};

struct WrongViewCodes {
    int64_t windowStartNs = 0;
    int count = 0;
};

struct ViewCodes {
    std::mutex mutex;  // guards everything below
    std::string code;  // kViewCodeDigits ASCII digits; empty until the first one is made
    std::vector<ViewToken> tokens;
    std::map<std::string, WrongViewCodes, std::less<>> wrong;  // by address
};

// Makes a new code from the system's cryptographic generator and prints it
// on the console; the code so far stays when the generator fails (false).
// Tokens already given out stay good.
bool RenewViewCode(ViewCodes& codes);

// The code now.
std::string CurrentViewCode(ViewCodes& codes);

enum class ViewCodeResult {
    Right,     // token holds a new token for the page
    Wrong,     // limitReached when it was the last wrong code the window allows
    Refused,   // the address tried too many wrong codes; retryAfterNs until the window ends
    NoTokens,  // the generator failed, or every token in store is in use
};

struct ViewCodeAnswer {
    ViewCodeResult result = ViewCodeResult::Wrong;
    std::string token;  // Right: the token in hexadecimal
    bool limitReached = false;
    int64_t retryAfterNs = 0;
};

// Checks a code typed on a page from peer, in time that does not depend on
// where it differs.
ViewCodeAnswer CheckViewCode(ViewCodes& codes, const std::string& peer, std::string_view typed,
                             int64_t nowNs);

// A page's WebSocket with token from peer: true when the token is good for
// peer, which then counts the page on it until ReleaseViewToken.
bool TakeViewToken(ViewCodes& codes, const std::string& peer, std::string_view token,
                   int64_t nowNs);
void ReleaseViewToken(ViewCodes& codes, const std::string& peer, std::string_view token,
                      int64_t nowNs);
