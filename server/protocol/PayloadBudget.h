// SPDX-License-Identifier: GPL-3.0-or-later
// How much payload may be on its way in at once. A reader takes a message's
// length from the budget before it reads the payload and gives it back when
// the message is complete, so the buffers of all messages being read (which
// grow only with the bytes that arrived) never exceed it by more than the
// one message a reader may book without waiting (BookPayloadBudget).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

constexpr uint64_t kPayloadBudgetBytes = 256ull << 20;
// One peer address may hold at most this share, so a flood from one
// machine never starves the others (a single message is at most 20 MiB).
constexpr uint64_t kPayloadBudgetPerPeerBytes = 64ull << 20;

struct PayloadBudget {
    uint64_t totalLimit = kPayloadBudgetBytes;
    uint64_t perPeerLimit = kPayloadBudgetPerPeerBytes;

    std::mutex mutex;  // guards the counters
    std::condition_variable returned;
    uint64_t used = 0;
    std::map<std::string, uint64_t, std::less<>> usedByPeer;
};

// The budget every reader of this process shares unless given another.
PayloadBudget& ProcessPayloadBudget();

// Takes bytes for peer. While the budget cannot give them it waits, asking
// keepWaiting about every 100 ms; false when keepWaiting said no.
bool TakePayloadBudget(PayloadBudget& budget, std::string_view peer, uint64_t bytes,
                       const std::function<bool()>& keepWaiting);

// Books bytes for peer at once, over the limits if need be: for a reader
// that others must never hold up and that reads one message at a time, so
// the limits are exceeded by at most one message.
void BookPayloadBudget(PayloadBudget& budget, std::string_view peer, uint64_t bytes);

void ReturnPayloadBudget(PayloadBudget& budget, std::string_view peer, uint64_t bytes);
