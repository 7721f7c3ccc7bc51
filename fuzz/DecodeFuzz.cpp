// The viewer's decode path on the real decoder (libavcodec's h264 behind the
// transform layer) and NV12toBGRA: a run of VideoData payloads, each a video
// header and one access unit, handled as the decode thread handles them,
// opening the decoder at a keyframe, reopening it after a size change or a
// failure. A picture that comes out must have the size the header asked for,
// and no picture above the decoder's size limit may be taken at all.
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "codec/AvTransforms.h"
#include "codec/H264Decoder.h"
#include "protocol/Protocol.h"

namespace {

constexpr size_t kMaxRecords = 24;

struct Viewer {
    H264Decoder decoder;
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
    }
    BgraImage image;
    bool produced = false;
    const uint8_t* unit = payload.data() + kVideoHeaderSize;
    auto size = static_cast<uint32_t>(payload.size() - kVideoHeaderSize);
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
