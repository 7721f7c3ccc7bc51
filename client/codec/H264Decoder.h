// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the relayed H.264 access units back into pictures: each one decoded
// and, when asked, converted to a BGRA image of the stream's display size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/MediaTransform.h"
#include "codec/NV12toBGRA.h"

struct H264Decoder {
    MediaTransformPtr transform;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;  // rows of the luma plane
    int32_t stride = 0;       // bytes per row of both planes
    bool providesSamples = false;
    uint32_t outputBufferSize = 0;
    int64_t nextSampleTime = 0;  // 100-ns units
    int64_t convertNs = 0;       // time the last Decode spent converting to BGRA
    uint64_t picturesOut = 0;    // pictures the transform has given, converted or not

    // (Re)creates the transform and sets its input type; on false none is held.
    bool Open();
    // One access unit. Every picture converted during the call (convert
    // false: none is) goes into image: into the buffer it holds on entry,
    // which nobody else may read meanwhile, or into a new one when it holds
    // none. produced tells whether one was. False: the decoder must be
    // considered broken.
    bool Decode(const uint8_t* data, uint32_t size, int displayWidth, int displayHeight,
                bool convert, BgraImage& image, bool& produced);
    void Close();

    ~H264Decoder() { Close(); }

    bool NegotiateOutputType();
    bool DrainOutput(int displayWidth, int displayHeight, bool convert, BgraImage& image,
                     bool& produced);
    // A picture lent as planes, into image as Decode describes.
    void ConvertPlanes(const MediaBuffer& lent, int displayWidth, int displayHeight,
                       BgraImage& image, bool& produced);
};
