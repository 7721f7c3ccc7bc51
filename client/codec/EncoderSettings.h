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

// An H.264 output type read into wanted; kMediaInvalidMediaType when it is
// not one we encode.
MediaResult ReadOutputType(const MediaType& type, OutputFormat& wanted);
// What an open encoder accepts again as its output type.
bool SameOutput(const OutputFormat& a, const OutputFormat& b);
// An NV12 input type of the output's size; bt709 tells whether it names the
// matrix (BT.709 limited range, the only one taken).
MediaResult ReadInputType(const MediaType& type, const OutputFormat& format, bool& bt709);
// The output type of format, with the sequence header once there is one.
MediaTypePtr MakeOutputType(const OutputFormat& format, const uint8_t* header, int headerSize);

// One codec property applied to a copy of settings (next). ForceKeyFrame
// sets forceKeyframe instead. kMediaNotImplemented for a change an open
// encoder cannot take (all but the bit rates).
MediaResult ChangeSetting(const EncoderSettings& settings, bool open, CodecProperty property,
                          const CodecValue& value, EncoderSettings& next, bool& forceKeyframe);

// The bit rates x264 is given, bit/s (0: not set).
struct BitRates {
    uint32_t mean = 0;
    uint32_t peak = 0;
    uint32_t buffer = 0;  // bits
};
BitRates RatesFor(const EncoderSettings& settings, const OutputFormat& format);
