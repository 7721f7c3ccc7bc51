// SPDX-License-Identifier: GPL-3.0-or-later
// H264Encoder against a scripted transform: the negotiation, the drain and
// the header insertion where libx264 cannot be made to misbehave.
#include <gtest/gtest.h>

#include "ScriptedTransform.h"
#include "TestLog.h"
#include "codec/H264Encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An SPS (0x67 & 0x1F is 7) and a PPS (0x68 & 0x1F is 8), each behind a four-byte start code, 14
// bytes in all.
const Bytes kHeader = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1F, 0, 0, 0, 1, 0x68, 0xEE};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
// The IDR here follows a three-byte start code, so finding both units means recognising the short
// form as well as the long one.
const Bytes kIdrWithSps = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x65, 0x88};
// 0x41 & 0x1F is 1, a slice that is not an IDR, where the 0x65 in the two arrays above gives 5.
const Bytes kNonIdr = {0, 0, 0, 1, 0x41, 0x9A, 0x02};

// Tests steer the encoder through the shared script: what is set before Open shapes the
// negotiation, and what is queued afterwards shapes the following Encode calls.
class EncoderScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartTestLog();
        script = std::make_shared<ScriptedTransform>();
        script->sequenceHeader = kHeader;
        InstallScriptedTransform(script);
    }
    void TearDown() override { RestoreRealTransforms(); }

    // 16x16 at 30 pictures a second, then mean and maximum bit rate. Some tests call it again on
    // the same encoder, which starts a new negotiation.
    bool Open() { return encoder.Open(16, 16, 30, 6000000, 12000000); }
    bool Encode(int64_t time, std::vector<EncodedFrame>& outputs, bool force = false) {
        return encoder.Encode(picture.data(), time, force, outputs);
    }

    std::shared_ptr<ScriptedTransform> script;
    H264Encoder encoder;
    // One 16x16 NV12 picture of 384 bytes. Its content is irrelevant because the script supplies
    // the output.
    Bytes picture = Bytes(16 * 16 * 3 / 2, 128);
};

TEST_F(EncoderScriptTest, RefusedHighProfileFallsBackToMainWithOneLine) {
    script->profileResults[100] = kMediaInvalidMediaType;
    ASSERT_TRUE(Open());
    // Main is accepted, so 66 is never reached. The order is by preference and the first accepted
    // profile ends the search.
    EXPECT_EQ(script->profilesTried, (std::vector<uint32_t>{100, 77}));
    std::vector<std::string> log = LogMessages();
    // Counting the bare prefix proves there is one refusal line in total; the next check then pins
    // its text.
    EXPECT_EQ(CountLogMessages("Encoder: SetOutputType("), 1);
    EXPECT_EQ(CountLogMessages("Encoder: SetOutputType(profile 100) failed hr=0xC00D36B4"), 1);
}

TEST_F(EncoderScriptTest, AllProfilesRefusedFailsOpen) {
    for (uint32_t p : {100u, 77u, 66u})
        script->profileResults[p] = kMediaFail;
    EXPECT_FALSE(Open());
    EXPECT_EQ(encoder.transform, nullptr);
    EXPECT_EQ(encoder.codecApi, nullptr);
    EXPECT_EQ(CountLogMessages("Encoder: SetOutputType(profile 66) failed hr=0x80004005"), 1);
    EXPECT_EQ(CountLogMessages("Encoder: SetOutputType("), 3);
    // The output type is settled before the input type, so when no profile is accepted no input
    // type is offered at all.
    EXPECT_TRUE(script->inputTypesTried.empty());
}

TEST_F(EncoderScriptTest, SecondInputAttemptLeavesOutTheColourDescription) {
    // The single queued refusal hits the first attempt and the second is accepted by default.
    script->inputTypeResults = {kMediaInvalidMediaType};
    ASSERT_TRUE(Open());
    ASSERT_EQ(script->inputTypesTried.size(), 2u);
    uint32_t value = 0;
    EXPECT_TRUE(MediaSucceeded(script->inputTypesTried[0].GetUInt32(MediaKey::YuvMatrix, value)));
    EXPECT_EQ(value, kYuvMatrixBT709);
    // The value is not looked at here; the lookup itself has to fail, showing that the attribute
    // was left out and not merely changed.
    EXPECT_TRUE(MediaFailed(script->inputTypesTried[1].GetUInt32(MediaKey::YuvMatrix, value)));
    EXPECT_TRUE(MediaFailed(script->inputTypesTried[1].GetUInt32(MediaKey::NominalRange, value)));
    EXPECT_EQ(CountLogMessages("Encoder: SetInputType(attempt 0) failed hr=0xC00D36B4"), 1);

    // Two refusals are needed to fail Open, as one alone would be absorbed by the second attempt.
    script->inputTypeResults = {kMediaFail, kMediaFail};
    EXPECT_FALSE(Open());
    EXPECT_EQ(encoder.transform, nullptr);
    EXPECT_EQ(CountLogMessages("Encoder: SetInputType(attempt 1) failed hr=0x80004005"), 1);
}

TEST_F(EncoderScriptTest, NoEncoderOrFailedActivationFailsOpenWithItsLine) {
    // The search itself succeeds here (hr is 0) but finds nothing, so Open has to judge by the
    // count as well as by the result code.
    InstallNoTransforms();
    EXPECT_FALSE(Open());
    EXPECT_EQ(CountLogMessages("Encoder: no H.264 encoder MFT found hr=0x00000000 count=0 "
                               "(Windows N edition? Media Feature Pack needed)"),
              1);
    InstallFailingActivation(kMediaOutOfMemory);
    EXPECT_FALSE(Open());
    EXPECT_EQ(CountLogMessages("Encoder: ActivateObject failed hr=0x8007000E"), 1);
    EXPECT_EQ(encoder.transform, nullptr);
}

TEST_F(EncoderScriptTest, CodecPropertiesAreSetTwiceInOrderAndForceKeyframeBeforeInput) {
    ASSERT_TRUE(Open());
    // The order is part of the check. The GOP size of 60 is twice the 30 pictures a second passed
    // to Open.
    const std::vector<std::pair<CodecProperty, CodecValue>> once = {
        {CodecProperty::RateControlMode, 1u},   {CodecProperty::MeanBitRate, 6000000u},
        {CodecProperty::MaxBitRate, 12000000u}, {CodecProperty::LowLatencyMode, true},
        {CodecProperty::GopSize, 60u},          {CodecProperty::BPictureCount, 0u},
        {CodecProperty::QualityVsSpeed, 30u}};
    // The second round repeats the whole list after the first, so setting each property twice in a
    // row would not match.
    std::vector<std::pair<CodecProperty, CodecValue>> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(script->properties, twice);
    EXPECT_EQ(script->messages,
              (std::vector<TransformMessage>{TransformMessage::CommandFlush,
                                             TransformMessage::NotifyBeginStreaming,
                                             TransformMessage::NotifyStartOfStream}));
    std::vector<EncodedFrame> outputs;
    ASSERT_TRUE(Encode(0, outputs, true));
    // Two rounds of seven make 14, and the forced keyframe is the fifteenth.
    ASSERT_EQ(script->properties.size(), 15u);
    EXPECT_EQ(script->properties.back(),
              (std::pair<CodecProperty, CodecValue>{CodecProperty::ForceKeyFrame, 1u}));
}

TEST_F(EncoderScriptTest, WithoutCodecApiPropertiesAreSkipped) {
    script->offersCodecApi = false;
    ASSERT_TRUE(Open());
    std::vector<EncodedFrame> outputs;
    // A keyframe is requested although there is no interface to ask through. The request is
    // dropped and the picture is still encoded.
    EXPECT_TRUE(Encode(0, outputs, true));
    EXPECT_TRUE(script->properties.empty());
}

TEST_F(EncoderScriptTest, SampleTimesIncreaseAndCarryTheFrameDuration) {
    ASSERT_TRUE(Open());
    std::vector<EncodedFrame> outputs;
    // A time that is not later than the last one becomes the last one plus 1: the second 5000
    // becomes 5001, 4000 becomes 5002, and 9000 passes unchanged.
    for (int64_t time : {5000, 5000, 4000, 9000})
        ASSERT_TRUE(Encode(time, outputs));
    EXPECT_EQ(script->inputTimes, (std::vector<int64_t>{5000, 5001, 5002, 9000}));
    // 10,000,000 / 30 without the remainder, in units of 100 ns. The duration stays the same even
    // where two sample times are only 1 apart.
    EXPECT_EQ(script->inputDurations, std::vector<int64_t>(4, 333333));
}

// Header insertion: only an IDR without its own SPS gets the header.
TEST_F(EncoderScriptTest, HeaderGoesInFrontOfKeyframesWithoutSps) {
    struct Case {
        const char* name;
        Bytes header;
        Bytes output;
        bool keyframe;
        bool headerAdded;
    } cases[] = {
        {"idr without sps", kHeader, kIdr, true, true},
        {"idr with sps", kHeader, kIdrWithSps, true, false},
        {"non-idr", kHeader, kNonIdr, false, false},
        {"no header known", {}, kIdr, true, false},
    };
    for (const Case& c : cases) {
        // The header has to be in the script before Open, so each case installs a new script and
        // opens the same encoder again.
        script = std::make_shared<ScriptedTransform>();
        script->sequenceHeader = c.header;
        InstallScriptedTransform(script);
        ASSERT_TRUE(Open());
        script->outputs = {{kMediaOk, c.output}};
        std::vector<EncodedFrame> outputs;
        ASSERT_TRUE(Encode(0, outputs)) << c.name;
        ASSERT_EQ(outputs.size(), 1u) << c.name;
        Bytes expected = c.output;
        // For the first case this gives the 14 header bytes followed by the 7 of the IDR. In the
        // other cases the output must come through byte for byte.
        if (c.headerAdded)
            expected.insert(expected.begin(), c.header.begin(), c.header.end());
        EXPECT_EQ(outputs[0].data, expected) << c.name;
        EXPECT_EQ(outputs[0].keyframe, c.keyframe) << c.name;
    }
}

TEST_F(EncoderScriptTest, FullInputIsDrainedAndOfferedOnceMore) {
    ASSERT_TRUE(Open());
    // The refusal makes the encoder drain first, which frees the IDR, and then offer the picture
    // again. The outputs of both drains reach the caller in one call and in order.
    script->inputResults = {kMediaNotAccepting, kMediaOk};
    script->outputs = {{kMediaOk, kIdr}, {kMediaNeedMoreInput, {}}, {kMediaOk, kNonIdr}};
    std::vector<EncodedFrame> outputs;
    ASSERT_TRUE(Encode(1000, outputs));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(outputs[0].keyframe);
    EXPECT_FALSE(outputs[1].keyframe);
    EXPECT_EQ(script->inputTimes, (std::vector<int64_t>{1000, 1000}));
    // Counts accepted pictures, not offers: two offers were made for this one.
    EXPECT_EQ(encoder.inputCount, 1);

    // There is no third offer. The picture is given up after the second refusal and the count
    // below stays at 1.
    script->inputResults = {kMediaNotAccepting, kMediaNotAccepting};
    outputs.clear();
    EXPECT_FALSE(Encode(2000, outputs));
    EXPECT_EQ(CountLogMessages("Encoder: ProcessInput failed hr=0xC00D36B5"), 1);
    EXPECT_EQ(encoder.inputCount, 1);
}

TEST_F(EncoderScriptTest, StreamChangeSetsTheOfferedTypeAndDrainGoesOn) {
    ASSERT_TRUE(Open());
    MediaTypePtr offered = CreateMediaType();
    offered->SetGuid(MediaKey::Subtype, MediaGuid::H264);
    // 1234 differs from the 6000000 used by Open, so finding it later proves that the encoder set
    // the offered type and did not build its own.
    offered->SetUInt32(MediaKey::AvgBitrate, 1234);
    script->availableTypes = {offered};
    script->outputs = {{kMediaStreamChange, {}}, {kMediaOk, kNonIdr}};
    // Open has already set an output type, so only the growth since then belongs to the stream
    // change.
    size_t typesBefore = script->outputTypesSet.size();
    std::vector<EncodedFrame> outputs;
    ASSERT_TRUE(Encode(0, outputs));
    ASSERT_EQ(script->outputTypesSet.size(), typesBefore + 1);
    uint32_t bitrate = 0;
    script->outputTypesSet.back().GetUInt32(MediaKey::AvgBitrate, bitrate);
    EXPECT_EQ(bitrate, 1234u);
    EXPECT_EQ(outputs.size(), 1u);
}

TEST_F(EncoderScriptTest, OutputErrorStopsTheDrainButKeepsThePicture) {
    ASSERT_TRUE(Open());
    // The third entry must stay in the queue, which shows that the drain ended at the error. The
    // picture before it is kept and Encode still reports success, unlike Decode in the decoder,
    // which fails on an output error.
    script->outputs = {{kMediaOk, kNonIdr}, {kMediaFail, {}}, {kMediaOk, kNonIdr}};
    std::vector<EncodedFrame> outputs;
    EXPECT_TRUE(Encode(0, outputs));
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_EQ(CountLogMessages("Encoder: ProcessOutput failed hr=0x80004005"), 1);
    EXPECT_EQ(script->outputs.size(), 1u);
}

TEST_F(EncoderScriptTest, InputErrorRefusesThePicture) {
    ASSERT_TRUE(Open());
    script->inputResults = {kMediaInvalidStreamData};
    // This output must not be collected: only a full input leads to a drain and another offer, any
    // other input error ends the call at once.
    script->outputs = {{kMediaOk, kNonIdr}};
    std::vector<EncodedFrame> outputs;
    EXPECT_FALSE(Encode(0, outputs));
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(CountLogMessages("Encoder: ProcessInput failed hr=0xC00D36CB"), 1);
}

TEST_F(EncoderScriptTest, CallerSamplesAreAtLeastOnePictureOfLuma) {
    script->providesSamples = false;
    script->outputBufferSize = 100;
    ASSERT_TRUE(Open());
    EXPECT_FALSE(encoder.providesSamples);
    // The field keeps the size the transform reported. It is raised to width x height only when a
    // sample is allocated, as the recorded 256 shows.
    EXPECT_EQ(encoder.outputBufferSize, 100u);
    script->outputs = {{kMediaOk, kNonIdr}};
    std::vector<EncodedFrame> outputs;
    ASSERT_TRUE(Encode(0, outputs));
    EXPECT_EQ(outputs.size(), 1u);
    ASSERT_FALSE(script->outputBufferSizes.empty());
    EXPECT_EQ(script->outputBufferSizes[0], 256u);  // 16 x 16 is more than 100
}

TEST_F(EncoderScriptTest, DrainStopsAfterThirtyTwoPasses) {
    ASSERT_TRUE(Open());
    // More results than one call may take: 32 come out and 8 stay queued, so a transform that
    // never asks for input cannot hold the caller.
    for (int i = 0; i < 40; ++i)
        script->outputs.push_back({kMediaOk, kNonIdr});
    std::vector<EncodedFrame> outputs;
    ASSERT_TRUE(Encode(0, outputs));
    EXPECT_EQ(outputs.size(), 32u);
}

TEST_F(EncoderScriptTest, CloseEndsTheStream) {
    ASSERT_TRUE(Open());
    // Drops the three messages sent by Open, leaving just those of Close for the comparison.
    script->messages.clear();
    encoder.Close();
    EXPECT_EQ(script->messages, (std::vector<TransformMessage>{TransformMessage::NotifyEndOfStream,
                                                               TransformMessage::CommandFlush}));
    EXPECT_EQ(encoder.transform, nullptr);
    // Clearing the header keeps the parameters of a closed stream from being put in front of
    // keyframes of a later one.
    EXPECT_TRUE(encoder.sequenceHeader.empty());
}

}  // namespace
