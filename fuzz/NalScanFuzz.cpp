// SPDX-License-Identifier: GPL-3.0-or-later
// The NAL scan that marks keyframes and sequence headers in the encoder's
// output. On any bytes it must stay inside them, and each flag it raises
// must rest on a NAL header of that type right after a start code; a stream
// that begins with a 4-byte start code has its first unit always seen.
// The bitstream check reads the same bytes as two access units in a row
// (the first one's parameter sets serve the second): it stays inside them,
// and a break it reports names a frame_num or parameter set id in range.
#include <cstdio>
#include <cstdlib>

#include "codec/BitstreamCheck.h"
#include "codec/NalScan.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "NAL scan: %s\n", what);
    std::abort();
}

// Some byte h of that type directly after 00 00 01 (which ends 4-byte codes too).
bool HeaderAfterStartCode(const uint8_t* b, size_t n, int type) {
    for (size_t h = 3; h < n; ++h) {
        if (b[h - 3] == 0 && b[h - 2] == 0 && b[h - 1] == 1 && (b[h] & 0x1F) == type)
            return true;
    }
    return false;
}

void CheckTwice(const uint8_t* data, size_t size) {
    BitstreamCheck check;
    for (int pass = 0; pass < 2; ++pass) {
        BreakFound found = CheckAccessUnit(check, data, size);
        switch (found.kind) {
            case StreamBreak::None:
                break;
            case StreamBreak::FrameNumGap:
                if (found.got < 0 || found.got >= 65536 || found.expected < 0 ||
                    found.expected >= 65536 || found.got == found.expected)
                    Fail("a frame_num gap out of range");
                break;
            case StreamBreak::MissingParameterSet:
                if (found.got < 0 || found.got > 255)
                    Fail("a parameter set id out of range");
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckTwice(data, size);
    NalScanResult result = ScanNalUnits(data, size);
    if (result.keyframe && !HeaderAfterStartCode(data, size, 5))
        Fail("a keyframe without an IDR header after a start code");
    if (result.hasSps && !HeaderAfterStartCode(data, size, 7))
        Fail("a sequence header without its NAL header after a start code");
    if (size >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
        int first = data[4] & 0x1F;
        if ((first == 5 && !result.keyframe) || (first == 7 && !result.hasSps))
            Fail("the first unit after a 4-byte start code was missed");
    }
    return 0;
}
