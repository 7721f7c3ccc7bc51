// SPDX-License-Identifier: GPL-3.0-or-later
// The locked lab's gate: the first byte's classification of every input,
// then the input as a run of arrivals and departures at a small gate (each
// byte: an address, or the end of one unfinished handshake), held against a
// model of its places.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "relay/LabGate.h"
#include "relay/StreamOpening.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "lab gate: %s\n", what);
    std::abort();
}

void CheckOpening(const uint8_t* data, size_t size) {
    StreamOpening opening = ClassifyOpening(data, size);
    StreamOpening rule = size == 0         ? StreamOpening::Unknown
                         : data[0] == 0x16 ? StreamOpening::TlsHandshake
                                           : StreamOpening::Other;
    if (opening != rule)
        Fail("the classification differs from the first byte's rule");
}

// The gate's rule, plainly: places oldest first; a newcomer at a full gate
// takes the place of its own address's oldest when that address has its
// most, else of the oldest of the addresses with the most.
struct Model {
    size_t perAddress = 1, total = 1;
    std::vector<std::pair<uint64_t, std::string>> places;
    size_t Count(const std::string& peer) const {
        size_t n = 0;
        for (const auto& place : places)
            n += place.second == peer;
        return n;
    }
    void Enter(uint64_t ticket, const std::string& peer) {
        while (!places.empty() && (places.size() >= total || Count(peer) >= perAddress)) {
            bool own = Count(peer) >= perAddress;
            size_t most = 0;
            for (const auto& place : places)
                most = std::max(most, Count(place.second));
            for (size_t i = 0; i < places.size(); ++i) {
                if (own ? places[i].second == peer : Count(places[i].second) == most) {
                    places.erase(places.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
        places.emplace_back(ticket, peer);
    }
    bool Leave(uint64_t ticket) {
        for (size_t i = 0; i < places.size(); ++i) {
            if (places[i].first == ticket) {
                places.erase(places.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckOpening(data, size);
    if (size < 2)
        return 0;
    LabGate gate;
    Model model;
    gate.perAddress = model.perAddress = 1 + data[0] % 5;
    gate.total = model.total = 1 + data[1] % 9;
    std::vector<uint64_t> tickets;  // in the order they came
    for (size_t i = 2; i < size; ++i) {
        uint8_t op = data[i];
        if ((op & 0x80) != 0 && !tickets.empty()) {
            uint64_t ticket = tickets[op % tickets.size()];
            if (LeaveGate(gate, ticket) != model.Leave(ticket))
                Fail("a place given back differs from the rule");
        } else {
            std::string peer = "10.0.0." + std::to_string(op % 6);
            uint64_t ticket = EnterGate(gate, -1, peer);
            tickets.push_back(ticket);
            model.Enter(ticket, peer);
        }
        if (GateCount(gate) != model.places.size())
            Fail("the number of places differs from the rule");
        if (GateCount(gate) > gate.total)
            Fail("more unfinished handshakes than the gate's places");
        for (int a = 0; a < 6; ++a) {
            std::string peer = "10.0.0." + std::to_string(a);
            if (GateCount(gate, peer) != model.Count(peer) || model.Count(peer) > gate.perAddress)
                Fail("an address's places differ from the rule");
        }
    }
    return 0;
}
