// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 6184 on the receiving side: packets in sequence order become whole
// Annex B access units (single NAL units, STAP-A, FU-A; the marker bit or a
// new timestamp ends a unit). A unit with a hole in it is dropped whole.
#pragma once

#include <cstdint>
#include <vector>

#include "rtp/RtpPacket.h"

struct AccessUnit {
    std::vector<uint8_t> data;  // Annex B, 4-byte start codes
    bool keyframe = false;      // holds an IDR slice
    uint32_t timestamp = 0;
};

struct AccessUnitAssembler {
    std::vector<uint8_t> pending;
    uint32_t timestamp = 0;
    bool active = false;  // pending holds the start of a unit
    bool broken = false;  // a packet of the pending unit is missing or malformed
    bool keyframe = false;
    bool inFragment = false;  // an FU-A has started and not ended
};

// What one packet did: completed a unit (in out), and how many units ended
// with a hole or a malformed packet in them and were dropped.
struct AssembleOutcome {
    bool complete = false;
    int dropped = 0;
};

// Adds the next packet in sequence order; lossBefore says packets right
// before it never came (or are unknown), so a unit it begins is dropped. A packet with a new
// timestamp while a unit is pending ends that unit, which lost its marked last packet: it is
// dropped.
AssembleOutcome AddToAccessUnit(AccessUnitAssembler& assembler, const RtpView& packet,
                                bool lossBefore, AccessUnit& out);
