// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/NalScan.h"

NalScanResult ScanNalUnits(const uint8_t* b, size_t n) {
    NalScanResult result;
    size_t i = 0;
    // Written as a sum because n - 3 would wrap for short input; fewer than four bytes give an
    // empty result.
    while (i + 3 < n) {
        size_t length = 0;
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            length = 3;
        } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && i + 4 < n && b[i + 3] == 1) {
            length = 4;
        } else {
            ++i;
            continue;
        }
        size_t h = i + length;
        if (h >= n)
            break;
        // The low five bits hold the type: 0x67 gives 7 and 0x65 gives 5.
        int type = b[h] & 0x1F;
        if (type == 7)
            result.hasSps = true;
        if (type == 5)
            result.keyframe = true;
        i = h + 1;
    }
    return result;
}
