// SPDX-License-Identifier: GPL-3.0-or-later
// Turns NV12 pictures into H.264 access units (Annex B) for the stream, with
// the sequence header in front of every keyframe that lacks one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/MediaTransform.h"

struct EncodedFrame {
    bool keyframe = false;      // the access unit holds an IDR slice
    std::vector<uint8_t> data;  // start-code form
};

struct H264Encoder {
    MediaTransformPtr transform;
    std::shared_ptr<CodecApi> codecApi;
    std::vector<uint8_t> sequenceHeader;
    bool providesSamples = false;
    uint32_t outputBufferSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRate = 30;
    int64_t lastSampleTime = -1;  // 100-ns units
    int32_t inputCount = 0;
    int32_t outputCount = 0;

    // Any transform held is ended first; on false none is held.
    bool Open(int width, int height, int frameRate, int meanBitrate, int maxBitrate);
    // picture: width x height NV12 (width x height x 3 / 2 bytes); time in
    // 100-ns units; changes: where it differs from the picture encoded
    // before it (whole when not known), which lets the encoder leave the rest
    // as it was. Appends every access unit that comes out during the call.
    // False: the picture was not accepted.
    bool Encode(const uint8_t* picture, int64_t time, bool forceKeyframe,
                std::vector<EncodedFrame>& outputs, const ChangedAreas& changes = {});
    // Ends the stream; outputs still inside the transform are discarded.
    void Close();

    ~H264Encoder() { Close(); }

    void ApplyCodecSettings(int meanBitrate, int maxBitrate);
    void DrainOutput(std::vector<EncodedFrame>& outputs);
};
