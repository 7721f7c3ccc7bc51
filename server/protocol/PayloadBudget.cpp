// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/PayloadBudget.h"

#include <chrono>

namespace {

// Counts the payload bytes on their way in, in total and for each peer, under one mutex that the
// helpers here expect to be held. Taking waits until both limits have room, booking ignores them,
// and returning lowers the counts and wakes the waiters. What was taken must be returned with the
// same peer and byte count.
uint64_t UsedBy(const PayloadBudget& budget, std::string_view peer) {
    auto it = budget.usedByPeer.find(peer);
    return it == budget.usedByPeer.end() ? 0 : it->second;
}

bool Fits(const PayloadBudget& budget, std::string_view peer, uint64_t bytes) {
    return budget.used + bytes <= budget.totalLimit &&
           UsedBy(budget, peer) + bytes <= budget.perPeerLimit;
}

// Budget mutex held.
void Book(PayloadBudget& budget, std::string_view peer, uint64_t bytes) {
    budget.used += bytes;
    auto it = budget.usedByPeer.find(peer);
    if (it == budget.usedByPeer.end())
        it = budget.usedByPeer.emplace(std::string(peer), 0).first;
    it->second += bytes;
}

}  // namespace

PayloadBudget& ProcessPayloadBudget() {
    // Never destroyed: detached readers may still return budget during exit.
    static auto* budget = new PayloadBudget;
    return *budget;
}

bool TakePayloadBudget(PayloadBudget& budget, std::string_view peer, uint64_t bytes,
                       const std::function<bool()>& keepWaiting) {
    std::unique_lock<std::mutex> lock(budget.mutex);
    while (!Fits(budget, peer, bytes)) {
        // keepWaiting runs unlocked so that it holds up no other reader; the counts may change
        // meanwhile, hence the second Fits.
        lock.unlock();
        bool wait = keepWaiting();
        lock.lock();
        if (!wait)
            return false;
        if (Fits(budget, peer, bytes))
            break;
        // The time limit brings keepWaiting its next turn even when nothing is returned.
        budget.returned.wait_for(lock, std::chrono::milliseconds(100));
    }
    Book(budget, peer, bytes);
    return true;
}

void BookPayloadBudget(PayloadBudget& budget, std::string_view peer, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(budget.mutex);
    Book(budget, peer, bytes);
}

void ReturnPayloadBudget(PayloadBudget& budget, std::string_view peer, uint64_t bytes) {
    if (bytes == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(budget.mutex);
        budget.used -= bytes;
        auto it = budget.usedByPeer.find(peer);
        if (it != budget.usedByPeer.end()) {
            it->second -= bytes;
            if (it->second == 0)
                budget.usedByPeer.erase(it);
        }
    }
    // Waiters differ in peer and size, so all of them check again.
    budget.returned.notify_all();
}
