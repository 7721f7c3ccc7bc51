// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LabGate.h"

#include <algorithm>

#include "net/Sockets.h"

namespace {

// Gate mutex held.
void Forget(LabGate& gate, std::map<uint64_t, LabGate::Place>::iterator place) {
    // The count is looked up before the place is erased, because the address is read from the
    // place. An entry that reaches 0 is removed, so byAddress holds just the addresses that have a
    // place.
    auto count = gate.byAddress.find(place->second.peer);
    if (count != gate.byAddress.end() && --count->second == 0)
        gate.byAddress.erase(count);
    gate.places.erase(place);
}

// Gate mutex held. Shuts down the oldest unfinished handshake of peer when
// peer has its most, else the oldest of those whose address has the most.
void MakeWay(LabGate& gate, const std::string& peer) {
    auto own = gate.byAddress.find(peer);
    bool ownFull = own != gate.byAddress.end() && own->second >= gate.perAddress;
    size_t most = 0;
    for (const auto& entry : gate.byAddress)
        most = std::max(most, entry.second);
    // Tickets only grow and the map is sorted by them, so the first match is the oldest. When
    // addresses tie for the most, the oldest place among all of them goes.
    for (auto place = gate.places.begin(); place != gate.places.end(); ++place) {
        const std::string& address = place->second.peer;
        if (ownFull ? address == peer : gate.byAddress.find(address)->second == most) {
            ShutdownSocket(place->second.fd);
            Forget(gate, place);
            return;
        }
    }
}

bool Full(const LabGate& gate, const std::string& peer) {
    auto own = gate.byAddress.find(peer);
    return gate.places.size() >= gate.total ||
           (own != gate.byAddress.end() && own->second >= gate.perAddress);
}

}  // namespace

// For example, 100 sessions give 50 places, 2000 give the cap of 512, and 1 gives 0, which is
// raised to 1.
size_t GateTotalFor(size_t sessionLimit) {
    return std::max<size_t>(1, std::min(kLabGateTotal, sessionLimit / 2));
}

uint64_t EnterGate(LabGate& gate, int fd, const std::string& peer) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    // The check for an empty gate ends the loop even if total is 0; the newcomer then still gets a
    // place.
    while (!gate.places.empty() && Full(gate, peer))
        MakeWay(gate, peer);
    uint64_t ticket = gate.nextTicket++;
    gate.places[ticket] = LabGate::Place{fd, peer};
    ++gate.byAddress[peer];
    return ticket;
}

bool LeaveGate(LabGate& gate, uint64_t ticket) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    auto place = gate.places.find(ticket);
    // MakeWay has already removed the place, count included, so there is nothing left to give
    // back.
    if (place == gate.places.end())
        return false;
    Forget(gate, place);
    return true;
}

size_t GateCount(LabGate& gate) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    return gate.places.size();
}

size_t GateCount(LabGate& gate, const std::string& peer) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    // Uses find, since operator[] would leave a zero entry for an address without places.
    auto count = gate.byAddress.find(peer);
    return count == gate.byAddress.end() ? 0 : count->second;
}
