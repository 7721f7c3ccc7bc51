// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedTransform.h"

#include <cstring>

namespace {

// Plays a media transform from queues and tables that a test fills beforehand, and records what
// the caller passes in. Scripted calls take their answer through Next, which removes the front of
// a queue and answers success once it is empty, so a test lists results only up to the last one it
// cares about. The Install functions replace the transform enumerator, and that replacement stays
// until another is set.
MediaResult Next(std::deque<MediaResult>& script) {
    if (script.empty())
        return kMediaOk;
    MediaResult result = script.front();
    script.pop_front();
    return result;
}

}  // namespace

MediaResult ScriptedTransform::SetOutputType(const MediaType& type) {
    uint32_t profile = 0;
    MediaResult result = kMediaOk;
    // The first three calls that carry a profile, made before a type was accepted, are answered by
    // profileResults, where an unlisted profile succeeds. Other calls use the queue: after three
    // refusals, a fourth call with a profile takes the front of outputTypeResults.
    if (MediaSucceeded(type.GetUInt32(MediaKey::Profile, profile)) && outputTypesSet.empty() &&
        profilesTried.size() < 3) {
        profilesTried.push_back(profile);
        auto it = profileResults.find(profile);
        if (it != profileResults.end())
            result = it->second;
    } else {
        result = Next(outputTypeResults);
    }
    // A refused type leaves the earlier current type in place.
    if (MediaSucceeded(result)) {
        outputTypesSet.push_back(type);
        currentType = std::make_shared<MediaType>(type);
    }
    return result;
}

MediaResult ScriptedTransform::SetInputType(const MediaType& type) {
    inputTypesTried.push_back(type);
    return Next(inputTypeResults);
}

MediaResult ScriptedTransform::GetOutputAvailableType(uint32_t index, MediaTypePtr& type) {
    if (index >= availableTypes.size())
        return kMediaNoMoreTypes;
    type = std::make_shared<MediaType>(*availableTypes[index]);
    return kMediaOk;
}

MediaResult ScriptedTransform::GetOutputCurrentType(MediaTypePtr& type) {
    if (currentType == nullptr)
        return kMediaTypeNotSet;
    type = std::make_shared<MediaType>(*currentType);
    // Added at each call to the object handed out, so a test may change sequenceHeader after the
    // type was set.
    if (!sequenceHeader.empty())
        type->SetBlob(MediaKey::SequenceHeader, sequenceHeader.data(), sequenceHeader.size());
    return kMediaOk;
}

MediaResult ScriptedTransform::GetOutputStreamInfo(OutputStreamInfo& info) {
    info.flags = providesSamples ? kOutputProvidesSamples : 0;
    info.size = outputBufferSize;
    return kMediaOk;
}

MediaResult ScriptedTransform::GetAttributes(MediaAttributes*& store) {
    // Points at the member itself, so what the caller stores there can be read from the test.
    store = &attributes;
    return kMediaOk;
}

MediaResult ScriptedTransform::ProcessMessage(TransformMessage message) {
    messages.push_back(message);
    return kMediaOk;
}

MediaResult ScriptedTransform::ProcessInput(const MediaSamplePtr& sample) {
    inputTimes.push_back(sample->time);
    inputDurations.push_back(sample->duration);
    return Next(inputResults);
}

MediaResult ScriptedTransform::ProcessOutput(MediaSamplePtr& sample) {
    // Recorded before the script is consulted, so a call answered with kMediaNeedMoreInput counts
    // too.
    if (sample != nullptr && !sample->buffers.empty())
        outputBufferSizes.push_back(sample->buffers.front()->maxLength);
    if (outputs.empty())
        return kMediaNeedMoreInput;
    // Removed before its result is looked at: a scripted failure, or a buffer found too small
    // below, uses the entry up.
    ScriptedOutput out = std::move(outputs.front());
    outputs.pop_front();
    if (out.result != kMediaOk)
        return out.result;
    uint32_t size = static_cast<uint32_t>(out.bytes.size());
    if (providesSamples) {
        CreateSample(sample);
        MediaBufferPtr buffer;
        CreateMemoryBuffer(size, buffer);
        sample->AddBuffer(buffer);
    }
    // Without providesSamples the caller must bring a sample that already holds a buffer.
    MediaBufferPtr buffer = sample->buffers.front();
    if (buffer->maxLength < size)
        return kMediaInvalidArgument;
    if (size != 0)
        std::memcpy(buffer->data, out.bytes.data(), size);
    buffer->currentLength = size;
    return kMediaOk;
}

std::shared_ptr<CodecApi> ScriptedTransform::QueryCodecApi() {
    if (!offersCodecApi)
        return nullptr;
    // Needs the transform to be owned by a shared_ptr already; the returned pointer shares that
    // ownership.
    return shared_from_this();
}

MediaResult ScriptedTransform::SetValue(CodecProperty property, const CodecValue& value) {
    properties.emplace_back(property, value);
    return kMediaOk;
}

void InstallScriptedTransform(std::shared_ptr<ScriptedTransform> transform) {
    // The captured pointer keeps the transform alive, and each activation hands out the same
    // object, so script and record run on across several opens.
    SetTransformEnumeratorForTesting([transform](TransformCategory, ActivationList& list) {
        auto activation = std::make_shared<TransformActivation>();
        activation->name = "scripted";
        activation->activate = [transform](MediaTransformPtr& out) {
            out = transform;
            return kMediaOk;
        };
        list.push_back(activation);
        return kMediaOk;
    });
}

void InstallFailingActivation(MediaResult result) {
    // Enumeration itself succeeds with an entry in the list; the failure appears only when the
    // activation is called.
    SetTransformEnumeratorForTesting([result](TransformCategory, ActivationList& list) {
        auto activation = std::make_shared<TransformActivation>();
        activation->name = "failing";
        activation->activate = [result](MediaTransformPtr&) { return result; };
        list.push_back(activation);
        return kMediaOk;
    });
}

void InstallNoTransforms() {
    SetTransformEnumeratorForTesting([](TransformCategory, ActivationList&) { return kMediaOk; });
}

void RestoreRealTransforms() {
    SetTransformEnumeratorForTesting(nullptr);
}

MediaTypePtr MakeNv12Type(int width, int height, int32_t stride) {
    MediaTypePtr type = CreateMediaType();
    type->SetGuid(MediaKey::MajorType, MediaGuid::Video);
    type->SetGuid(MediaKey::Subtype, MediaGuid::NV12);
    type->SetUInt64(MediaKey::FrameSize,
                    PackPair(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
    // A negative stride is kept as its 32-bit pattern: -640 is stored as 4294966656.
    type->SetUInt32(MediaKey::DefaultStride, static_cast<uint32_t>(stride));
    return type;
}
