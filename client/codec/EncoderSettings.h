// SPDX-License-Identifier: GPL-3.0-or-later
// What the Linux encoder transforms share: the settings the codec properties
// set, the output format the media types give, and their checks, so the
// libx264 encoder behind libavcodec and the one driving libx264 itself take
// the same types and properties to the same x264 parameters.
#pragma once

#include <cstdint>

#include "codec/MediaTransform.h"

struct EncoderSettings {
    uint32_t rateControlMode = kRateControlPeakConstrainedVbr;
    uint32_t meanBitRate = 0;
    uint32_t maxBitRate = 0;
    bool lowLatency = false;
    uint32_t gopSize = 0;
    uint32_t bPictures = 0;
    uint32_t qualityVsSpeed = 50;
};

struct OutputFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNum = 30;
    uint32_t rateDen = 1;
    uint32_t profile = 100;
    uint32_t avgBitrate = 0;
};

// The x264 preset for a quality-versus-speed value.
const char* PresetFor(uint32_t qualityVsSpeed);
// x264's name of an H.264 profile_idc we offer, or null.
const char* ProfileName(uint32_t profile);
// profile_idc of the first SPS in an Annex B blob, or -1.
int SpsProfile(const uint8_t* data, int size);

// What an encoder transform keeps of its types and properties.
struct EncoderState {
    MediaAttributes attributes;
    EncoderSettings settings;
    OutputFormat format;
    bool outputSet = false;
    bool inputSet = false;
    bool bt709 = false;  // the input type names the matrix (BT.709 limited range)
    bool forceKeyframe = false;
};

// SetOutputType: open tells whether the encoder is open already, when only
// the type in use is accepted again.
MediaResult SetEncoderOutput(EncoderState& state, const MediaType& type, bool open);
// SetInputType up to opening the encoder: an NV12 type of the output's size.
MediaResult CheckEncoderInput(EncoderState& state, const MediaType& type, bool open);
// GetOutputCurrentType, with the sequence header once there is one.
MediaResult EncoderOutputType(const EncoderState& state, const uint8_t* header, int headerSize,
                              MediaTypePtr& type);
// GetOutputStreamInfo: both provide their samples.
MediaResult EncoderStreamInfo(OutputStreamInfo& info);
// One codec property into state.settings (ForceKeyFrame: forceKeyframe).
// kMediaNotImplemented for a change an open encoder cannot take (all but the
// bit rates).
MediaResult SetEncoderValue(EncoderState& state, bool open, CodecProperty property,
                            const CodecValue& value);

// The bit rates x264 is given, bit/s (0: not set).
struct BitRates {
    uint32_t mean = 0;
    uint32_t peak = 0;
    uint32_t buffer = 0;  // bits
};
BitRates RatesFor(const EncoderSettings& settings, const OutputFormat& format);
