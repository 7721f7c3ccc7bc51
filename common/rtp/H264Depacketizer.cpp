// SPDX-License-Identifier: GPL-3.0-or-later
#include "rtp/H264Depacketizer.h"

#include "rtp/Bytes.h"

namespace {

constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;

void AppendNal(AccessUnitAssembler& a, uint8_t header, const uint8_t* rest, size_t size) {
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    a.pending.insert(a.pending.end(), kStartCode, kStartCode + 4);
    a.pending.push_back(header);
    a.pending.insert(a.pending.end(), rest, rest + size);
    if ((header & 0x1F) == kIdrSlice) {
        a.keyframe = true;
    }
}

bool AddStapA(AccessUnitAssembler& a, const uint8_t* p, size_t size) {
    size_t at = 1;
    while (at < size) {
        if (at + 2 > size) {
            return false;
        }
        const size_t n = ReadBe16(p + at);
        at += 2;
        if (n == 0 || at + n > size) {
            return false;
        }
        AppendNal(a, p[at], p + at + 1, n - 1);
        at += n;
    }
    return true;
}

bool AddFuA(AccessUnitAssembler& a, const uint8_t* p, size_t size) {
    if (size < 3) {
        return false;
    }
    const bool start = (p[1] & 0x80) != 0;
    const bool end = (p[1] & 0x40) != 0;
    if (start == a.inFragment || (start && end)) {
        return false;  // a start inside a fragment, a middle outside one, or both bits
    }
    if (start) {
        AppendNal(a, static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F)), p + 2, size - 2);
    } else {
        a.pending.insert(a.pending.end(), p + 2, p + size);
    }
    a.inFragment = !end;
    return true;
}

// False: the payload is malformed or of a kind packetization mode 1 lacks.
bool AddPayload(AccessUnitAssembler& a, const uint8_t* p, size_t size) {
    if (size < 1 || (p[0] & 0x80) != 0) {
        return false;  // forbidden_zero_bit set
    }
    const uint8_t type = p[0] & 0x1F;
    if (type == kFuA) {
        return AddFuA(a, p, size);
    }
    if (a.inFragment) {
        return false;  // the fragment's end is missing
    }
    if (type == kStapA) {
        return AddStapA(a, p, size);
    }
    if (type >= 1 && type <= 23) {
        AppendNal(a, p[0], p + 1, size - 1);
        return true;
    }
    return false;
}

void Reset(AccessUnitAssembler& a) {
    a.pending.clear();
    a.active = false;
    a.broken = false;
    a.keyframe = false;
    a.inFragment = false;
}

// Ends the pending unit; true when it is whole (then it is in out).
bool Finish(AccessUnitAssembler& a, AccessUnit& out) {
    const bool whole = !a.broken && !a.inFragment && !a.pending.empty();
    if (whole) {
        out.data.swap(a.pending);
        out.keyframe = a.keyframe;
        out.timestamp = a.timestamp;
    }
    Reset(a);
    return whole;
}

}  // namespace

AssembleOutcome AddToAccessUnit(AccessUnitAssembler& a, const RtpView& packet, bool lossBefore,
                                AccessUnit& out) {
    AssembleOutcome outcome;
    if (a.active && packet.header.timestamp != a.timestamp) {
        Reset(a);
        outcome.dropped = 1;
    }
    if (!a.active) {
        a.active = true;
        a.timestamp = packet.header.timestamp;
        // After a loss the lost packets may have held this unit's start:
        // a parameter set, SEI or delimiter, or a slice with first_mb 0 may
        // still have had others before it in the unit.
        a.broken = lossBefore;
    } else if (lossBefore) {
        a.broken = true;
    }
    if (!AddPayload(a, packet.payload, packet.payloadSize)) {
        a.broken = true;
    }
    if (packet.header.marker) {
        if (Finish(a, out)) {
            outcome.complete = true;
        } else {
            outcome.dropped += 1;
        }
    }
    return outcome;
}
