// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ConnectionLimits.h"

#include <algorithm>

size_t SessionLimitFor(uint64_t descriptors, uint64_t threads) {
    // The comparison keeps the unsigned subtraction from wrapping. 1024 descriptors give (1024 -
    // 32) / 2 = 496 sessions; a thread limit of 600 then lowers that to 300.
    uint64_t byDescriptors =
        descriptors > kReservedDescriptors ? (descriptors - kReservedDescriptors) / 2 : 1;
    uint64_t limit = byDescriptors;
    if (threads != 0)
        limit = std::min<uint64_t>(limit, std::max<uint64_t>(threads / 2, 1));
    // 33 descriptors would give 1 / 2 = 0, so the result is raised to 1.
    return static_cast<size_t>(std::max<uint64_t>(limit, 1));
}

ConnectionLimits& ServerLimits() {
    // Initialised once even when threads call at the same time, and not deleted, so it stays valid
    // for threads still running at exit.
    static ConnectionLimits* limits = [] {
        auto* made = new ConnectionLimits;
        made->sessionLimit = SessionLimitFor(RaiseDescriptorLimit(), ThreadLimit());
        return made;
    }();
    return *limits;
}

Admission AdmitConnection(ConnectionLimits& limits, const std::string& peer) {
    std::lock_guard<std::mutex> lock(limits.mutex);
    auto it = limits.byAddress.find(peer);
    // Looked up with find, so a refused address leaves no entry behind.
    size_t fromPeer = it == limits.byAddress.end() ? 0 : it->second;
    if (fromPeer >= limits.perAddressLimit)
        return Admission::AddressFull;
    if (limits.sessions >= limits.sessionLimit)
        return Admission::ServerFull;
    ++limits.sessions;
    limits.byAddress[peer] = fromPeer + 1;
    return Admission::Admitted;
}

void ReleaseConnection(ConnectionLimits& limits, const std::string& peer) {
    std::lock_guard<std::mutex> lock(limits.mutex);
    auto it = limits.byAddress.find(peer);
    // An address with no entry changes neither counter. Call this once per Admitted result, not
    // after a refusal.
    if (it == limits.byAddress.end())
        return;
    --limits.sessions;
    if (--it->second == 0)
        limits.byAddress.erase(it);
}
