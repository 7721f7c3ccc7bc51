// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's decode path on the real decoder (libavcodec's h264 behind the
// transform layer) and NV12toBGRA: a run of VideoData payloads, each a video
// header and one access unit, handled as the decode thread handles them,
// opening the decoder at a keyframe, reopening it after a size change or a
// failure, or after the bitstream check finds a unit lost. A picture that
// comes out must have the size the header asked for, no picture above the
// decoder's size limit may be taken at all, and a break the check reports
// names a frame_num or parameter set id its fields can hold.
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "codec/AvTransforms.h"
#include "codec/BitstreamCheck.h"
#include "codec/H264Decoder.h"
#include "protocol/Protocol.h"

namespace {

constexpr size_t kMaxRecords = 24;

struct Viewer {
    H264Decoder decoder;
    BitstreamCheck check;
    bool ready = false;
    int width = 0;
    int height = 0;
};

void Handle(Viewer& v, const Bytes& payload) {
    if (payload.size() <= kVideoHeaderSize)
        return;
    VideoHeader header = UnpackVideoHeader(payload.data());
    bool keyframe = (header.flags & 1) != 0;
    if (!v.ready || header.width != v.width || header.height != v.height) {
        if (!keyframe)
            return;
        v.ready = v.decoder.Open();
        v.width = header.width;
        v.height = header.height;
        if (!v.ready)
            return;
        v.check.Reset();
    }
    const uint8_t* unit = payload.data() + kVideoHeaderSize;
    auto size = static_cast<uint32_t>(payload.size() - kVideoHeaderSize);
    BreakFound found = CheckAccessUnit(v.check, unit, size);
    if (found.kind != StreamBreak::None) {
        const bool inRange = found.kind == StreamBreak::FrameNumGap
                                 ? found.got >= 0 && found.got < 65536 && found.expected >= 0 &&
                                       found.expected < 65536 && found.got != found.expected
                                 : found.got >= 0 && found.got < 256;
        if (!inRange) {
            std::fprintf(stderr, "decode: a break with got=%d expected=%d\n", found.got,
                         found.expected);
            std::abort();
        }
        v.ready = false;
        return;
    }
    BgraImage image;
    bool produced = false;
    bool decoded = v.decoder.Decode(unit, size, v.width, v.height, true, image, produced);
    if (int64_t{v.decoder.frameWidth} * v.decoder.frameHeight > kMaxDecodedPixels) {
        std::fprintf(stderr, "decode: a picture of %dx%d was taken\n", v.decoder.frameWidth,
                     v.decoder.frameHeight);
        std::abort();
    }
    if (!decoded) {
        v.ready = false;
        return;
    }
    if (produced &&
        (image == nullptr || image->size() != static_cast<size_t>(v.width) * v.height * 4)) {
        std::fprintf(stderr, "decode: a picture of the wrong size for %dx%d\n", v.width, v.height);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzFolder();  // the decoder's log lines go to a private folder
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<Bytes> records = SplitRecords(data, size);
    if (records.size() > kMaxRecords)
        records.resize(kMaxRecords);
    Viewer viewer;
    for (const Bytes& record : records)
        Handle(viewer, record);
    return 0;
}
