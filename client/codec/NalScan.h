// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the NAL unit types of an Annex B access unit from its start codes.
#pragma once

#include <cstddef>
#include <cstdint>

struct NalScanResult {
    bool keyframe = false;  // an IDR slice (type 5) was seen
    bool hasSps = false;    // a sequence parameter set (type 7) was seen
};

// Looks only at start codes and the header byte after each; 4-byte start codes
// count only with a byte after the 1, and a header past the end ends the scan.
NalScanResult ScanNalUnits(const uint8_t* bytes, size_t size);
