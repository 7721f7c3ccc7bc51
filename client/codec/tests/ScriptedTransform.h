// SPDX-License-Identifier: GPL-3.0-or-later
// A transform that plays a script, for the outcomes libavcodec cannot be made
// to give (a refused profile, a full input, a stream change, an output error).
// Install one with InstallScriptedTransform: every H264Encoder::Open and
// H264Decoder::Open then gets it until RestoreRealTransforms().
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "codec/MediaTransform.h"

struct ScriptedOutput {
    MediaResult result = kMediaOk;
    std::vector<uint8_t> bytes;  // the sample's data on success
};

struct ScriptedTransform : MediaTransform,
                           CodecApi,
                           std::enable_shared_from_this<ScriptedTransform> {
    // Script. Results default to success; an empty output script answers
    // kMediaNeedMoreInput.
    std::map<uint32_t, MediaResult> profileResults;  // SetOutputType by profile
    std::deque<MediaResult> outputTypeResults;       // later SetOutputType calls
    std::deque<MediaResult> inputTypeResults;        // SetInputType, call by call
    std::deque<MediaResult> inputResults;            // ProcessInput, call by call
    std::deque<ScriptedOutput> outputs;              // ProcessOutput, call by call
    std::vector<MediaTypePtr> availableTypes;        // GetOutputAvailableType
    MediaTypePtr currentType;                        // the last type set, when null
    bool providesSamples = true;
    uint32_t outputBufferSize = 0;
    bool offersCodecApi = true;
    std::vector<uint8_t> sequenceHeader;  // blob of the current output type

    // Record.
    std::vector<uint32_t> profilesTried;
    std::vector<MediaType> inputTypesTried;
    std::vector<MediaType> outputTypesSet;
    std::vector<int64_t> inputTimes;
    std::vector<int64_t> inputDurations;
    std::vector<uint32_t> outputBufferSizes;  // of caller-provided samples
    std::vector<TransformMessage> messages;
    std::vector<std::pair<CodecProperty, CodecValue>> properties;
    MediaAttributes attributes;

    MediaResult SetOutputType(const MediaType& type) override;
    MediaResult SetInputType(const MediaType& type) override;
    MediaResult GetOutputAvailableType(uint32_t index, MediaTypePtr& type) override;
    MediaResult GetOutputCurrentType(MediaTypePtr& type) override;
    MediaResult GetOutputStreamInfo(OutputStreamInfo& info) override;
    MediaResult GetAttributes(MediaAttributes*& store) override;
    MediaResult ProcessMessage(TransformMessage message) override;
    MediaResult ProcessInput(const MediaSamplePtr& sample) override;
    MediaResult ProcessOutput(MediaSamplePtr& sample) override;
    std::shared_ptr<CodecApi> QueryCodecApi() override;
    MediaResult SetValue(CodecProperty property, const CodecValue& value) override;
};

// Enumeration returns one activation that yields transform, for both kinds.
void InstallScriptedTransform(std::shared_ptr<ScriptedTransform> transform);
// Enumeration returns a list with one activation whose activation fails.
void InstallFailingActivation(MediaResult result);
// Enumeration finds no codec at all.
void InstallNoTransforms();
void RestoreRealTransforms();

// An NV12 output type as a decoder offers it.
MediaTypePtr MakeNv12Type(int width, int height, int32_t stride);
