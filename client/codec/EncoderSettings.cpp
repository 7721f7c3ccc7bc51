// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/EncoderSettings.h"

#include <variant>

// The fastest presets that still honour the High profile (ultrafast drops to
// Constrained Baseline whatever is asked), slowest last.
const char* PresetFor(uint32_t qualityVsSpeed) {
    // Both bounds are inclusive, so 33 still gives superfast, 34 to 66 veryfast, and 67 upwards
    // faster. EncoderSettings starts at 50, which lands on veryfast.
    if (qualityVsSpeed <= 33)
        return "superfast";
    if (qualityVsSpeed <= 66)
        return "veryfast";
    return "faster";
}

// A null return doubles as the test for a profile that is not offered: ReadOutputType refuses a
// type on it, so a stored OutputFormat holds 100, 77 or 66.
const char* ProfileName(uint32_t profile) {
    switch (profile) {
        case 100:
            return "high";
        case 77:
            return "main";
        case 66:
            return "baseline";
        default:
            return nullptr;
    }
}

int SpsProfile(const uint8_t* data, int size) {
    // The bound keeps data[i + 4] inside the blob, so one shorter than five bytes gives -1. In 00
    // 00 01 67 64 the byte 67 masked with 1F is 7, an SPS, and the byte after it, 64 hex, is
    // returned as 100. A four-byte start code matches too, one position later.
    for (int i = 0; i + 4 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7)
            return data[i + 4];
    }
    return -1;
}

namespace {

// Checks the type in full before it touches wanted, apart from the picture size, which is tested
// after being stored there. Callers must therefore use wanted only on success, as SetEncoderOutput
// does by reading into a local.
MediaResult ReadOutputType(const MediaType& type, OutputFormat& wanted) {
    MediaGuid major{}, subtype{};
    uint64_t size = 0, rate = 0;
    uint32_t profile = 100, bitrate = 0;
    if (MediaFailed(type.GetGuid(MediaKey::MajorType, major)) || major != MediaGuid::Video ||
        MediaFailed(type.GetGuid(MediaKey::Subtype, subtype)) || subtype != MediaGuid::H264 ||
        MediaFailed(type.GetUInt64(MediaKey::FrameSize, size)))
        return kMediaInvalidMediaType;
    // The profile is optional, so the result is not checked and 100 is the starting value. One
    // that is given but has no name in ProfileName fails the whole type.
    type.GetUInt32(MediaKey::Profile, profile);
    if (ProfileName(profile) == nullptr)
        return kMediaInvalidMediaType;
    wanted = OutputFormat{};
    wanted.width = PairHigh(size);
    wanted.height = PairLow(size);
    // NV12 keeps one chroma sample for each 2 x 2 block of pixels, so both sides must be even:
    // 1366 x 768 passes, 1365 x 768 does not.
    if (wanted.width == 0 || wanted.height == 0 || wanted.width % 2 != 0 ||
        wanted.height % 2 != 0 || wanted.width > 8192 || wanted.height > 8192)
        return kMediaInvalidMediaType;
    // A rate counts only when both halves are nonzero. Otherwise the 30/1 that OutputFormat starts
    // with stays, which keeps a zero out of the denominator.
    if (MediaSucceeded(type.GetUInt64(MediaKey::FrameRate, rate)) && PairHigh(rate) != 0 &&
        PairLow(rate) != 0) {
        wanted.rateNum = PairHigh(rate);
        wanted.rateDen = PairLow(rate);
    }
    wanted.profile = profile;
    if (MediaSucceeded(type.GetUInt32(MediaKey::AvgBitrate, bitrate)))
        wanted.avgBitrate = bitrate;
    return kMediaOk;
}

// Frame rate and average bit rate are left out: a type that differs only in those is accepted
// while the encoder is open, but the stored format does not change.
bool SameOutput(const OutputFormat& a, const OutputFormat& b) {
    return a.width == b.width && a.height == b.height && a.profile == b.profile;
}

// The output format has to be known first, since the input must match its size exactly. bt709 is
// written only on success, so a refused type leaves the previous value in place.
MediaResult ReadInputType(const MediaType& type, const OutputFormat& format, bool& bt709) {
    MediaGuid major{}, subtype{};
    uint64_t size = 0;
    if (MediaFailed(type.GetGuid(MediaKey::MajorType, major)) || major != MediaGuid::Video ||
        MediaFailed(type.GetGuid(MediaKey::Subtype, subtype)) || subtype != MediaGuid::NV12 ||
        MediaFailed(type.GetUInt64(MediaKey::FrameSize, size)) || PairHigh(size) != format.width ||
        PairLow(size) != format.height)
        return kMediaInvalidMediaType;
    uint32_t matrix = 0, range = 0;
    bool hasMatrix = MediaSucceeded(type.GetUInt32(MediaKey::YuvMatrix, matrix));
    bool hasRange = MediaSucceeded(type.GetUInt32(MediaKey::NominalRange, range));
    // A missing matrix or range is acceptable; one that is present must be BT.709 or 16-235,
    // because no other value could be passed on through the single bt709 flag.
    if ((hasMatrix && matrix != kYuvMatrixBT709) || (hasRange && range != kNominalRange16_235))
        return kMediaInvalidMediaType;
    bt709 = hasMatrix;
    return kMediaOk;
}

MediaTypePtr MakeOutputType(const OutputFormat& format, const uint8_t* header, int headerSize) {
    MediaTypePtr type = CreateMediaType();
    type->SetGuid(MediaKey::MajorType, MediaGuid::Video);
    type->SetGuid(MediaKey::Subtype, MediaGuid::H264);
    type->SetUInt32(MediaKey::InterlaceMode, kInterlaceProgressive);
    type->SetUInt64(MediaKey::FrameSize, PackPair(format.width, format.height));
    type->SetUInt64(MediaKey::FrameRate, PackPair(format.rateNum, format.rateDen));
    type->SetUInt64(MediaKey::PixelAspectRatio, PackPair(1, 1));
    type->SetUInt32(MediaKey::Profile, format.profile);
    if (format.avgBitrate != 0)
        type->SetUInt32(MediaKey::AvgBitrate, format.avgBitrate);
    // The header exists only once the encoder has produced one. Before that the type is still
    // complete enough to hand out, just without the blob.
    if (header != nullptr && headerSize > 0)
        type->SetBlob(MediaKey::SequenceHeader, header, static_cast<size_t>(headerSize));
    return type;
}

// Works on a copy: next receives the changed settings and the caller decides whether to keep them.
// The exception is forceKeyframe, which is set directly.
MediaResult ChangeSetting(const EncoderSettings& settings, bool open, CodecProperty property,
                          const CodecValue& value, EncoderSettings& next, bool& forceKeyframe) {
    const uint32_t* number = std::get_if<uint32_t>(&value);
    const bool* flag = std::get_if<bool>(&value);
    bool isFlag = property == CodecProperty::LowLatencyMode;
    // This test must come before the switch, whose cases dereference number or flag without
    // looking. LowLatencyMode needs a bool, every other property a uint32_t.
    if ((isFlag && flag == nullptr) || (!isFlag && number == nullptr))
        return kMediaInvalidArgument;
    next = settings;
    switch (property) {
        case CodecProperty::RateControlMode:
            next.rateControlMode = *number;
            break;
        case CodecProperty::MeanBitRate:
            next.meanBitRate = *number;
            break;
        case CodecProperty::MaxBitRate:
            next.maxBitRate = *number;
            break;
        case CodecProperty::LowLatencyMode:
            next.lowLatency = *flag;
            break;
        case CodecProperty::GopSize:
            next.gopSize = *number;
            break;
        case CodecProperty::BPictureCount:
            next.bPictures = *number;
            break;
        case CodecProperty::QualityVsSpeed:
            next.qualityVsSpeed = *number;
            break;
        case CodecProperty::ForceKeyFrame:
            // Zero does not withdraw an earlier request; it is accepted and changes nothing.
            // Returning here also skips the checks below, so a keyframe can be asked for while the
            // encoder is open.
            if (*number != 0)
                forceKeyframe = true;
            return kMediaOk;
    }
    if (next.rateControlMode != kRateControlPeakConstrainedVbr || next.bPictures > 16 ||
        next.qualityVsSpeed > 100)
        return kMediaInvalidArgument;
    // x264 takes new bit rates between pictures; the rest is fixed at open.
    bool fixedSame = next.lowLatency == settings.lowLatency && next.gopSize == settings.gopSize &&
                     next.bPictures == settings.bPictures &&
                     next.qualityVsSpeed == settings.qualityVsSpeed &&
                     next.rateControlMode == settings.rateControlMode;
    // Setting a fixed property to the value it already has still succeeds on an open encoder; only
    // a real change is turned down.
    if (open && !fixedSame)
        return kMediaNotImplemented;
    return kMediaOk;
}

}  // namespace

MediaResult SetEncoderOutput(EncoderState& state, const MediaType& type, bool open) {
    OutputFormat wanted;
    if (MediaResult read = ReadOutputType(type, wanted); MediaFailed(read))
        return read;
    // An open encoder keeps state.format as it is, even when the type is accepted.
    if (open)
        return SameOutput(wanted, state.format) ? kMediaOk : kMediaInvalidMediaType;
    state.format = wanted;
    state.outputSet = true;
    return kMediaOk;
}

MediaResult CheckEncoderInput(EncoderState& state, const MediaType& type, bool open) {
    if (!state.outputSet)
        return kMediaTypeNotSet;
    // Any input type is refused once the encoder is open, including the one in use, unlike the
    // output side.
    if (open)
        return kMediaInvalidMediaType;
    // inputSet is not touched here; success only means that the type fits and bt709 is up to date.
    return ReadInputType(type, state.format, state.bt709);
}

MediaResult EncoderOutputType(const EncoderState& state, const uint8_t* header, int headerSize,
                              MediaTypePtr& type) {
    if (!state.outputSet)
        return kMediaTypeNotSet;
    type = MakeOutputType(state.format, headerSize > 0 ? header : nullptr, headerSize);
    return kMediaOk;
}

MediaResult EncoderStreamInfo(OutputStreamInfo& info) {
    info.flags = kOutputProvidesSamples;
    info.size = 0;
    return kMediaOk;
}

MediaResult SetEncoderValue(EncoderState& state, bool open, CodecProperty property,
                            const CodecValue& value) {
    EncoderSettings next;
    MediaResult result =
        ChangeSetting(state.settings, open, property, value, next, state.forceKeyframe);
    // A rejected value is dropped together with next, so the settings in use stay valid.
    // ForceKeyFrame has already left its mark in state.forceKeyframe.
    if (MediaSucceeded(result) && property != CodecProperty::ForceKeyFrame)
        state.settings = next;
    return result;
}

// A mean set as a codec property wins over the average of the output type. With no mean, an
// average of 4000000 and a maximum of 6000000, the result is mean 4000000, peak 6000000 and a
// buffer of 6000000 bits. Without a maximum, peak and buffer stay 0, meaning not set.
BitRates RatesFor(const EncoderSettings& settings, const OutputFormat& format) {
    BitRates rates;
    rates.mean = settings.meanBitRate != 0 ? settings.meanBitRate : format.avgBitrate;
    if (settings.rateControlMode == kRateControlPeakConstrainedVbr && settings.maxBitRate != 0) {
        rates.peak = settings.maxBitRate;
        rates.buffer = settings.maxBitRate;  // one second of peak rate
    }
    return rates;
}
