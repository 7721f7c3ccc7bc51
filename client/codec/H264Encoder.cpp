// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/H264Encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/NalScan.h"
#include "core/ClientLog.h"

namespace {

// Drives one synchronous H.264 transform from NV12 pictures to Annex B access units. Open
// activates an encoder, agrees on its types and starts the stream. Encode then copies a picture
// into a timed sample and hands it over, and DrainOutput moves whatever is ready into the caller's
// vector. The sequence header stored by Open is put before keyframes that lack an SPS. All state
// sits in the H264Encoder passed around here and nothing locks it, so calls on one encoder must
// not overlap.
constexpr int kProfiles[] = {100, 77, 66};  // High, Main, Baseline
// Bounds a drain when the transform keeps reporting stream changes or giving empty results. Output
// left behind is fetched by the drain of the next Encode.
constexpr int kMaxDrainPasses = 32;
constexpr uint32_t kQualityVsSpeed = 30;

// Does nothing to a null transform, so Open and Close may both call it at any time. The header is
// cleared too, or a reopened encoder could put the old stream's parameter sets before its
// keyframes.
void EndTransform(H264Encoder& e) {
    if (e.transform != nullptr) {
        e.transform->ProcessMessage(TransformMessage::NotifyEndOfStream);
        e.transform->ProcessMessage(TransformMessage::CommandFlush);
    }
    e.codecApi = nullptr;
    e.transform = nullptr;
    e.sequenceHeader.clear();
}

// For failures inside Open before streaming has begun: no end or flush message is due, and
// EndTransform has already emptied the header.
void ReleaseTransform(H264Encoder& e) {
    e.codecApi = nullptr;
    e.transform = nullptr;
}

// Shared by the output and input types so that size, rate and pixel shape agree. A rate of 30 is
// stored as the fraction 30/1.
void SetVideoFormat(MediaType& type, int width, int height, int frameRate) {
    type.SetUInt32(MediaKey::InterlaceMode, kInterlaceProgressive);
    type.SetUInt64(MediaKey::FrameSize,
                   PackPair(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
    type.SetUInt64(MediaKey::FrameRate, PackPair(static_cast<uint32_t>(frameRate), 1));
    type.SetUInt64(MediaKey::PixelAspectRatio, PackPair(1, 1));
}

// The activation of the best encoder, all activations released before return.
MediaResult ActivateEncoder(MediaTransformPtr& transform, uint32_t& count, bool& found) {
    ActivationList activations;
    MediaResult result = EnumTransforms(TransformCategory::VideoEncoder, activations);
    count = static_cast<uint32_t>(activations.size());
    // An enumeration can succeed with an empty list, so result alone does not tell whether an
    // encoder exists; Open has to test found first.
    found = MediaSucceeded(result) && count != 0;
    if (!found)
        return result;
    // Only the first entry is tried, the list being ordered best first.
    return activations.front()->ActivateObject(transform);
}

// A media type that cannot be made ends the attempts at once, without a line.
bool SetOutputTypeByProfile(H264Encoder& e, int meanBitrate) {
    // The first profile accepted wins: if 100 is refused, 77 is offered next in a fresh type, then
    // 66.
    for (int profile : kProfiles) {
        MediaTypePtr type = CreateMediaType();
        if (type == nullptr)
            return false;
        type->SetGuid(MediaKey::MajorType, MediaGuid::Video);
        type->SetGuid(MediaKey::Subtype, MediaGuid::H264);
        type->SetUInt32(MediaKey::AvgBitrate, static_cast<uint32_t>(meanBitrate));
        SetVideoFormat(*type, e.width, e.height, e.frameRate);
        type->SetUInt32(MediaKey::Profile, static_cast<uint32_t>(profile));
        MediaResult result = e.transform->SetOutputType(*type);
        if (MediaSucceeded(result))
            return true;
        LogPrintf("Encoder: SetOutputType(profile %d) failed hr=0x%08X", profile, Hex(result));
    }
    return false;
}

bool SetInputTypeNV12(H264Encoder& e) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        MediaTypePtr type = CreateMediaType();
        if (type == nullptr)
            return false;
        type->SetGuid(MediaKey::MajorType, MediaGuid::Video);
        type->SetGuid(MediaKey::Subtype, MediaGuid::NV12);
        SetVideoFormat(*type, e.width, e.height, e.frameRate);
        // The second attempt leaves out colour matrix and range, for an encoder that refuses a
        // type carrying them.
        if (attempt == 0) {
            type->SetUInt32(MediaKey::YuvMatrix, kYuvMatrixBT709);
            type->SetUInt32(MediaKey::NominalRange, kNominalRange16_235);
        }
        MediaResult result = e.transform->SetInputType(*type);
        if (MediaSucceeded(result))
            return true;
        LogPrintf("Encoder: SetInputType(attempt %d) failed hr=0x%08X", attempt, Hex(result));
    }
    return false;
}

}  // namespace

bool H264Encoder::Open(int w, int h, int rate, int meanBitrate, int maxBitrate) {
    EndTransform(*this);
    width = w;
    height = h;
    frameRate = rate;

    uint32_t count = 0;
    bool found = false;
    MediaResult result = ActivateEncoder(transform, count, found);
    if (!found) {
        LogPrintf(
            "Encoder: no H.264 encoder MFT found hr=0x%08X count=%u (Windows N edition? Media "
            "Feature Pack needed)",
            Hex(result), count);
        transform = nullptr;
        return false;
    }
    // A success code that comes with a null transform counts as a failure as well.
    if (MediaFailed(result) || transform == nullptr) {
        LogPrintf("Encoder: ActivateObject failed hr=0x%08X", Hex(result));
        transform = nullptr;
        return false;
    }
    codecApi = transform->QueryCodecApi();
    // SetValue results are ignored, so a property refused here gets a second chance once the types
    // are set.
    ApplyCodecSettings(meanBitrate, maxBitrate);

    // The output type goes first, as Media Foundation's H.264 encoder demands; the input type is
    // not tried unless a profile was accepted.
    if (!SetOutputTypeByProfile(*this, meanBitrate) || !SetInputTypeNV12(*this)) {
        ReleaseTransform(*this);
        return false;
    }
    ApplyCodecSettings(meanBitrate, maxBitrate);

    OutputStreamInfo info;
    // Reset before the query, so that if it fails DrainOutput supplies its own buffers, sized by
    // picture area, instead of using values from an earlier Open.
    providesSamples = false;
    outputBufferSize = 0;
    if (MediaSucceeded(transform->GetOutputStreamInfo(info))) {
        providesSamples = (info.flags & kOutputProvidesSamples) != 0;
        outputBufferSize = info.size;
    }
    MediaTypePtr current;
    // The header is optional here. Without one, access units are passed on exactly as the
    // transform gives them.
    if (MediaSucceeded(transform->GetOutputCurrentType(current)) && current != nullptr) {
        std::vector<uint8_t> blob;
        if (MediaSucceeded(current->GetBlob(MediaKey::SequenceHeader, blob)) && !blob.empty())
            sequenceHeader = std::move(blob);
    }
    transform->ProcessMessage(TransformMessage::CommandFlush);
    transform->ProcessMessage(TransformMessage::NotifyBeginStreaming);
    transform->ProcessMessage(TransformMessage::NotifyStartOfStream);
    // Starting at -1 lets a first picture with time 0 keep that time.
    lastSampleTime = -1;
    inputCount = 0;
    outputCount = 0;
    LogPrintf(
        "Encoder: ready %dx%d @%dfps bitrate=%d seqHeader=%u bytes providesSamples=%d outBuf=%lu",
        width, height, frameRate, meanBitrate, static_cast<unsigned>(sequenceHeader.size()),
        providesSamples ? 1 : 0, static_cast<unsigned long>(outputBufferSize));
    return true;
}

// Reads frameRate, which must be set beforehand: at 30 fps the GOP is 60 pictures, two seconds.
// Without B pictures, no output has to wait for a later picture. Does nothing when the transform
// has no property interface.
void H264Encoder::ApplyCodecSettings(int meanBitrate, int maxBitrate) {
    if (codecApi == nullptr)
        return;
    CodecApi& api = *codecApi;
    api.SetValue(CodecProperty::RateControlMode, kRateControlPeakConstrainedVbr);
    api.SetValue(CodecProperty::MeanBitRate, static_cast<uint32_t>(meanBitrate));
    api.SetValue(CodecProperty::MaxBitRate, static_cast<uint32_t>(maxBitrate));
    api.SetValue(CodecProperty::LowLatencyMode, true);
    api.SetValue(CodecProperty::GopSize, static_cast<uint32_t>(2 * frameRate));
    api.SetValue(CodecProperty::BPictureCount, 0u);
    api.SetValue(CodecProperty::QualityVsSpeed, kQualityVsSpeed);
}

bool H264Encoder::Encode(const uint8_t* picture, int64_t time, bool forceKeyframe,
                         std::vector<EncodedFrame>& outputs, const ChangedAreas& changes) {
    if (transform == nullptr || picture == nullptr || frameRate <= 0)
        return false;
    // Must come before ProcessInput, since the request applies to the next picture taken in.
    if (forceKeyframe && codecApi != nullptr)
        codecApi->SetValue(CodecProperty::ForceKeyFrame, 1u);

    // Widened before multiplying so that large sizes do not overflow 32 bits; 1920x1080 gives
    // 3110400 bytes. A negative side turns into a huge number here, but the test below still
    // rejects it.
    uint64_t size64 = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2;
    if (width <= 0 || height <= 0 || size64 > UINT32_MAX)
        return false;
    uint32_t size = static_cast<uint32_t>(size64);
    MediaBufferPtr buffer;
    if (MediaFailed(CreateMemoryBuffer(size, buffer)))
        return false;
    uint8_t* bytes = nullptr;
    uint32_t max = 0, current = 0;
    if (MediaFailed(buffer->Lock(bytes, max, current)))
        return false;
    // The copy frees the caller to reuse the picture's memory as soon as Encode returns, even if
    // the transform still holds the sample.
    std::memcpy(bytes, picture, size);
    buffer->Unlock();
    // A new buffer has a current length of 0, so without this the sample would look empty.
    buffer->SetCurrentLength(size);

    // Keeps sample times strictly increasing: after 1000, a picture timed 1000 or 900 is sent as
    // 1001.
    int64_t sampleTime = time > lastSampleTime ? time : lastSampleTime + 1;
    lastSampleTime = sampleTime;
    MediaSamplePtr sample;
    if (MediaFailed(CreateSample(sample)) || MediaFailed(sample->AddBuffer(buffer)))
        return false;
    sample->SetSampleTime(sampleTime);
    // One second is 10000000 units, so 30 fps gives 333333. The frameRate check at the top rules
    // out a division by zero.
    sample->SetSampleDuration(10000000 / frameRate);
    sample->changes = changes;

    MediaResult result = transform->ProcessInput(sample);
    // Draining makes room and the same sample is offered once more. A second refusal is a negative
    // code and fails below, though units drained meanwhile stay in outputs.
    if (result == kMediaNotAccepting) {
        DrainOutput(outputs);
        result = transform->ProcessInput(sample);
    }
    if (MediaFailed(result)) {
        LogPrintf("Encoder: ProcessInput failed hr=0x%08X", Hex(result));
        return false;
    }
    ++inputCount;
    DrainOutput(outputs);
    return true;
}

// Pulls access units until the transform wants more input, an error occurs or the passes run out.
// Errors are not returned: Encode reports only whether its picture was accepted.
void H264Encoder::DrainOutput(std::vector<EncodedFrame>& outputs) {
    for (int pass = 0; pass < kMaxDrainPasses; ++pass) {
        MediaSamplePtr sample;
        if (!providesSamples) {
            uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
            // The larger of the reported size and one byte per pixel: with 0 reported, 1920x1080
            // gets 2073600 bytes.
            uint32_t size = static_cast<uint32_t>(
                std::min<uint64_t>(std::max<uint64_t>(outputBufferSize, area), UINT32_MAX));
            MediaBufferPtr buffer;
            if (MediaFailed(CreateMemoryBuffer(size, buffer)) ||
                MediaFailed(CreateSample(sample)) || MediaFailed(sample->AddBuffer(buffer)))
                return;
        }
        MediaResult result = transform->ProcessOutput(sample);
        // This code and the stream change are negative too, so both must be tested before
        // MediaFailed or a normal end would be logged as an error.
        if (result == kMediaNeedMoreInput)
            return;
        if (result == kMediaStreamChange) {
            MediaTypePtr type;
            // Accepts the first type on offer and retries. If none can be set, the pass limit ends
            // the loop.
            if (MediaSucceeded(transform->GetOutputAvailableType(0, type)) && type != nullptr)
                transform->SetOutputType(*type);
            continue;
        }
        if (MediaFailed(result)) {
            LogPrintf("Encoder: ProcessOutput failed hr=0x%08X", Hex(result));
            return;
        }
        if (sample == nullptr)
            continue;
        MediaBufferPtr buffer;
        uint8_t* bytes = nullptr;
        uint32_t max = 0, length = 0;
        if (MediaFailed(sample->ConvertToContiguousBuffer(buffer)) ||
            MediaFailed(buffer->Lock(bytes, max, length)))
            continue;
        if (bytes != nullptr && length != 0) {
            NalScanResult scan = ScanNalUnits(bytes, length);
            // A decoder can start at a keyframe only with its parameter sets, so the stored header
            // is added where the unit carries no SPS; other units stay unchanged.
            bool addHeader = scan.keyframe && !scan.hasSps && !sequenceHeader.empty();
            std::vector<uint8_t> data;
            data.reserve(length + (addHeader ? sequenceHeader.size() : 0));
            if (addHeader)
                data.assign(sequenceHeader.begin(), sequenceHeader.end());
            data.insert(data.end(), bytes, bytes + length);
            ++outputCount;
            // Logs just the first five units after Open, enough to show that output flows without
            // a line per picture.
            if (outputCount <= 5)
                LogPrintf("Encoder: out #%d size=%u key=%d sps=%d (in=%d)", outputCount,
                          static_cast<unsigned>(data.size()), scan.keyframe ? 1 : 0,
                          scan.hasSps ? 1 : 0, inputCount);
            outputs.push_back(EncodedFrame{scan.keyframe, std::move(data)});
        }
        buffer->Unlock();
    }
}

// May be called repeatedly, and the destructor calls it again; once the transform is null no
// message is sent.
void H264Encoder::Close() {
    EndTransform(*this);
}
