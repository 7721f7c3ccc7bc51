// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/H264Decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/ClientLog.h"

namespace {

// Bounds one DrainOutput call, so a transform that keeps answering cannot hold the decode thread.
// A stream change uses up a pass as well.
constexpr int kMaxDrainPasses = 16;
// Sample times are made up from this fixed step, one per access unit; they give the transform a
// rising clock and say nothing about when a picture was captured.
constexpr int64_t kSampleDuration = 333333;
// Used only when neither the transform nor the negotiated geometry gives a size.
constexpr uint32_t kFallbackBufferSize = 8388608;

// Does nothing harmful without a transform, so Open and Close can both call it at any time. The
// geometry is cleared with the transform, because it described that transform's output.
// picturesOut is kept: callers compare it before and after a Decode.
void EndTransform(H264Decoder& d) {
    if (d.transform != nullptr) {
        d.transform->ProcessMessage(TransformMessage::NotifyEndOfStream);
        d.transform->ProcessMessage(TransformMessage::CommandFlush);
    }
    d.transform = nullptr;
    d.frameWidth = d.frameHeight = d.stride = 0;
    d.providesSamples = false;
    d.outputBufferSize = 0;
}

}  // namespace

// Every failure after activation sets transform back to null, which is what Decode tests, so a
// half-configured transform is never fed.
bool H264Decoder::Open() {
    EndTransform(*this);
    ActivationList activations;
    MediaResult result = EnumTransforms(TransformCategory::VideoDecoder, activations);
    uint32_t count = static_cast<uint32_t>(activations.size());
    if (MediaFailed(result) || count == 0) {
        LogPrintf("Decoder: no H.264 decoder MFT found hr=0x%08X count=%u", Hex(result), count);
        return false;
    }
    // Only the first activation is tried; if it fails, Open fails rather than moving on to the
    // next.
    result = activations.front()->ActivateObject(transform);
    activations.clear();
    if (MediaFailed(result) || transform == nullptr) {
        LogPrintf("Decoder: ActivateObject failed hr=0x%08X", Hex(result));
        transform = nullptr;
        return false;
    }
    MediaAttributes* attributes = nullptr;
    // Low latency is a request: a transform without attributes is still used.
    if (MediaSucceeded(transform->GetAttributes(attributes)) && attributes != nullptr)
        attributes->SetUInt32(MediaKey::LowLatencyMode, 1);

    MediaTypePtr type = CreateMediaType();
    if (type == nullptr) {
        transform = nullptr;
        return false;
    }
    type->SetGuid(MediaKey::MajorType, MediaGuid::Video);
    type->SetGuid(MediaKey::Subtype, MediaGuid::H264);
    type->SetUInt32(MediaKey::InterlaceMode, kInterlaceMixed);
    result = transform->SetInputType(*type);
    if (MediaFailed(result)) {
        LogPrintf("Decoder: SetInputType failed hr=0x%08X", Hex(result));
        transform = nullptr;
        return false;
    }
    // The result is ignored on purpose of order: the real picture size may only be known from the
    // stream, and DrainOutput negotiates again when the transform reports a change.
    NegotiateOutputType();  // set again at every stream change
    transform->ProcessMessage(TransformMessage::CommandFlush);
    transform->ProcessMessage(TransformMessage::NotifyBeginStreaming);
    transform->ProcessMessage(TransformMessage::NotifyStartOfStream);
    nextSampleTime = 0;
    LogPrintf("Decoder: ready");
    return true;
}

// Takes the first NV12 type on offer and refreshes the geometry that DrainOutput uses for buffer
// sizes and conversion. The loop ends at the first index the transform does not answer; false
// means no usable NV12 output.
bool H264Decoder::NegotiateOutputType() {
    MediaTypePtr chosen;
    for (uint32_t index = 0;; ++index) {
        MediaTypePtr offered;
        if (MediaFailed(transform->GetOutputAvailableType(index, offered)) || offered == nullptr)
            break;
        MediaGuid subtype{};
        if (MediaSucceeded(offered->GetGuid(MediaKey::Subtype, subtype)) &&
            subtype == MediaGuid::NV12) {
            chosen = std::move(offered);
            break;
        }
    }
    if (chosen == nullptr)
        return false;
    if (MediaFailed(transform->SetOutputType(*chosen)))
        return false;
    // The geometry is read from the type now in force rather than from the offer, so it reflects
    // what the transform settled on.
    MediaTypePtr current;
    if (MediaFailed(transform->GetOutputCurrentType(current)) || current == nullptr)
        return false;
    uint64_t size = 0;
    if (MediaSucceeded(current->GetUInt64(MediaKey::FrameSize, size))) {
        frameWidth = static_cast<int32_t>(PairHigh(size));
        frameHeight = static_cast<int32_t>(PairLow(size));
    } else {
        frameWidth = frameHeight = 0;
    }
    uint32_t rawStride = 0;
    int32_t defaultStride = frameWidth;
    // The attribute is unsigned but carries a signed stride: FFFFF880 hex becomes -1920 here, and
    // 1920 after the absolute value below.
    if (MediaSucceeded(current->GetUInt32(MediaKey::DefaultStride, rawStride)))
        defaultStride = static_cast<int32_t>(rawStride);
    // A negative stride means bottom-up on some platforms; rows are read top-down.
    stride = defaultStride == INT32_MIN ? 0 : std::abs(defaultStride);
    // Zero stands for an unstated stride, or for INT32_MIN, whose absolute value does not fit an
    // int32_t. Rows are then taken as packed, one luma byte per pixel.
    if (stride == 0)
        stride = frameWidth;
    OutputStreamInfo info;
    if (MediaSucceeded(transform->GetOutputStreamInfo(info))) {
        providesSamples = (info.flags & kOutputProvidesSamples) != 0;
        outputBufferSize = info.size;
    }
    LogPrintf("Decoder: output NV12 frame=%dx%d stride=%d providesSamples=%d outBuf=%lu",
              frameWidth, frameHeight, stride, providesSamples ? 1 : 0,
              static_cast<unsigned long>(outputBufferSize));
    return true;
}

// Feeds one access unit and collects what comes out. True with produced false is normal: the
// decoder may need more input, or convert is off. False makes the decode thread restart at a
// keyframe. image may come in null or as a buffer to fill.
bool H264Decoder::Decode(const uint8_t* data, uint32_t size, int displayWidth, int displayHeight,
                         bool convert, BgraImage& image, bool& produced) {
    produced = false;
    convertNs = 0;
    if (transform == nullptr || size == 0 || data == nullptr)
        return false;
    MediaBufferPtr buffer;
    uint8_t* bytes = nullptr;
    uint32_t max = 0, current = 0;
    if (MediaFailed(CreateMemoryBuffer(size, buffer)) ||
        MediaFailed(buffer->Lock(bytes, max, current)))
        return false;
    // The transform gets its own copy, so the caller's bytes need not outlive this call. The
    // length is set afterwards to mark how much of the buffer is filled.
    std::memcpy(bytes, data, size);
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    MediaSamplePtr sample;
    if (MediaFailed(CreateSample(sample)) || MediaFailed(sample->AddBuffer(buffer)))
        return false;
    sample->SetSampleTime(nextSampleTime);
    sample->SetSampleDuration(kSampleDuration);
    // The clock moves on before the input is offered, so the retry below reuses the same sample
    // with the same time.
    nextSampleTime += kSampleDuration;

    MediaResult result = transform->ProcessInput(sample);
    if (MediaSucceeded(result))
        return DrainOutput(displayWidth, displayHeight, convert, image, produced);
    // A full transform has to give up pictures before it takes more. The same sample is then
    // offered once more; a second refusal counts as a failure.
    if (result == kMediaNotAccepting) {
        if (!DrainOutput(displayWidth, displayHeight, convert, image, produced))
            return false;
        result = transform->ProcessInput(sample);
        if (MediaSucceeded(result))
            return DrainOutput(displayWidth, displayHeight, convert, image, produced);
    }
    LogPrintf("Decoder: ProcessInput failed hr=0x%08X", Hex(result));
    return false;
}

// Pulls pictures until the transform asks for input. When several come out with convert on, each
// is converted into the same image, so the last one converted is what the caller shows.
bool H264Decoder::DrainOutput(int displayWidth, int displayHeight, bool convert, BgraImage& image,
                              bool& produced) {
    for (int pass = 0; pass < kMaxDrainPasses; ++pass) {
        MediaSamplePtr sample;
        // Checked on every pass, because a stream change can alter it. If the transform brings its
        // own samples, sample goes in null and is filled by ProcessOutput.
        if (!providesSamples) {
            // NV12 is a full luma plane plus half as much chroma: a stride of 1920 and 1088 rows
            // need 1920 * 1088 * 3 / 2 = 3133440 bytes. The larger of this and the transform's own
            // figure is used.
            uint32_t picture =
                static_cast<uint32_t>(stride) * static_cast<uint32_t>(frameHeight) * 3 / 2;
            uint32_t size = std::max(outputBufferSize, picture);
            if (size == 0)
                size = kFallbackBufferSize;
            MediaBufferPtr buffer;
            if (MediaFailed(CreateAlignedMemoryBuffer(size, 63, buffer)) ||
                MediaFailed(CreateSample(sample)) || MediaFailed(sample->AddBuffer(buffer)))
                return false;
        }
        MediaResult result = transform->ProcessOutput(sample);
        // The usual way out, whether or not a picture came.
        if (result == kMediaNeedMoreInput)
            return true;
        if (result == kMediaStreamChange) {
            if (!NegotiateOutputType()) {
                LogPrintf("Decoder: output type negotiation failed");
                return false;
            }
            // No picture came with the change; the next pass asks again, with a buffer sized for
            // the new geometry.
            continue;
        }
        if (MediaFailed(result)) {
            LogPrintf("Decoder: ProcessOutput failed hr=0x%08X", Hex(result));
            return false;
        }
        // Counted before the convert test, so that units decoded only to catch up still show the
        // decode thread that the decoder is alive.
        ++picturesOut;
        if (sample == nullptr || !convert)
            continue;
        // A picture lent in place is converted from the decoder's own planes;
        // the sample holds them until it goes at the end of this pass.
        if (sample->buffers.size() == 1 && sample->buffers[0]->planes.y != nullptr) {
            ConvertPlanes(*sample->buffers[0], displayWidth, displayHeight, image, produced);
            continue;
        }
        MediaBufferPtr buffer;
        uint8_t* plane = nullptr;
        uint32_t max = 0, length = 0;
        if (MediaFailed(sample->ConvertToContiguousBuffer(buffer)) ||
            MediaFailed(buffer->Lock(plane, max, length)))
            continue;
        // Time adds up over all pictures of one Decode call, which starts it at zero. The decode
        // thread subtracts it to tell decoding from conversion.
        const int64_t convertStart = MonotonicNs();
        bool converted = false;
        // A buffer from the caller is written in place to avoid an allocation per picture; only a
        // null image gets a new one.
        if (image != nullptr) {
            converted = NV12toBGRAInto(plane, length, stride, frameHeight, displayWidth,
                                       displayHeight, *image);
        } else {
            image = NV12toBGRA(plane, length, stride, frameHeight, displayWidth, displayHeight);
            converted = image != nullptr;
        }
        convertNs += MonotonicNs() - convertStart;
        if (converted) {
            // A failed conversion is logged but does not fail the drain, and it leaves produced as
            // an earlier picture may have set it.
            produced = true;
        } else {
            LogPrintf("Decoder: NV12toBGRA failed (len=%lu stride=%d srcH=%d disp=%dx%d)",
                      static_cast<unsigned long>(length), stride, frameHeight, displayWidth,
                      displayHeight);
        }
        buffer->Unlock();
    }
    // Also reached when the passes run out; whatever the transform still holds waits for the next
    // call.
    return true;
}

void H264Decoder::ConvertPlanes(const MediaBuffer& lent, int displayWidth, int displayHeight,
                                BgraImage& image, bool& produced) {
    const int64_t convertStart = MonotonicNs();
    // target shares the caller's buffer when there is one. A new buffer reaches image only after
    // success, so a null image stays null on failure.
    BgraImage target = image != nullptr ? image : std::make_shared<std::vector<uint8_t>>();
    const bool converted = PlanesToBGRAInto(lent.planes, frameWidth, frameHeight, displayWidth,
                                            displayHeight, *target);
    convertNs += MonotonicNs() - convertStart;
    if (converted) {
        image = std::move(target);
        produced = true;
        return;
    }
    LogPrintf("Decoder: NV12toBGRA failed (len=%lu stride=%d srcH=%d disp=%dx%d)",
              static_cast<unsigned long>(lent.currentLength), stride, frameHeight, displayWidth,
              displayHeight);
}

// Afterwards Decode returns false until Open succeeds again.
void H264Decoder::Close() {
    EndTransform(*this);
}
