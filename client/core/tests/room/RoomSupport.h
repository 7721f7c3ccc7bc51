// SPDX-License-Identifier: GPL-3.0-or-later
// What the room's test programs share: a picture's fingerprint that does not
// depend on the start codes' length (the depacketizer writes 4-byte ones).
#pragma once

#include <cstdint>
#include <vector>

#include "rtp/H264Packetizer.h"

inline uint64_t PictureHash(const std::vector<uint8_t>& annexB) {
    uint64_t hash = 1469598103934665603ull;
    for (const NalRange& nal : SplitAnnexB(annexB.data(), annexB.size())) {
        for (size_t i = 0; i < nal.size; ++i)
            hash = (hash ^ nal.data[i]) * 1099511628211ull;
        hash = (hash ^ 0x100) * 1099511628211ull;
    }
    return hash;
}
