// The NAL scan that marks keyframes and sequence headers in the encoder's
// output. On any bytes it must stay inside them, and each flag it raises
// must rest on a NAL header of that type right after a start code; a stream
// that begins with a 4-byte start code has its first unit always seen.
#include <cstdio>
#include <cstdlib>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
