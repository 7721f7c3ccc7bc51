// SPDX-License-Identifier: GPL-3.0-or-later
// H264Decoder against a scripted transform: type negotiation, stream changes,
// a full input and output errors, which the real decoder does not produce.
#include <gtest/gtest.h>

#include "ScriptedTransform.h"
#include "TestLog.h"
#include "codec/H264Decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An NV12 picture whose luma row r is 16 + 10 r, grey chroma.
Bytes Picture(int stride, int height) {
    // An NV12 picture holds stride x height luma bytes followed by half as many chroma bytes, so
    // 8x4 gives 48. Filling everything with 128 first leaves the chroma neutral once the loop has
    // overwritten the luma rows.
    Bytes p(static_cast<size_t>(stride) * height * 3 / 2, 128);
    for (int row = 0; row < height; ++row)
        std::fill(&p[row * stride], &p[row * stride] + stride, static_cast<uint8_t>(16 + 10 * row));
    return p;
}

// Blue of the first pixel of every row of a BGRA image.
std::vector<int> RowBlues(const BgraImage& image, int width, int height) {
    // The image has no padding between rows and four bytes per pixel with blue first, so for width
    // 16 row 2 starts at byte 128. Because each luma row differs, the list also shows a flipped or
    // skewed picture.
    std::vector<int> blues;
    for (int row = 0; row < height; ++row)
        blues.push_back((*image)[row * width * 4]);
    return blues;
}

// Only the subtype differs from a usable NV12 type. Size and stride stay valid, so a decoder that
// turns this type down can only have done so by its subtype.
MediaTypePtr I420Type(int width, int height) {
    MediaTypePtr type = MakeNv12Type(width, height, width);
    type->SetGuid(MediaKey::Subtype, MediaGuid::I420);
    return type;
}

// The script is shared with the installed transform, so a test can go on queueing results and
// changing the offered types after Open. gtest builds a new fixture for each test, which keeps
// decoder state from leaking between them.
class DecoderScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartTestLog();
        script = std::make_shared<ScriptedTransform>();
        // With this off the decoder has to allocate the output buffers itself, and the script
        // records their sizes in outputBufferSizes.
        script->providesSamples = false;
        InstallScriptedTransform(script);
    }
    // The installed transform is not tied to the fixture's lifetime, so it has to be taken out
    // again before tests that use the real one run.
    void TearDown() override { RestoreRealTransforms(); }

    // The bytes of the unit do not decide the result here, the script's queues do. image and
    // produced are fixture members and carry over from one call to the next.
    bool Decode(int width, int height, bool convert = true) {
        return decoder.Decode(unit.data(), unit.size(), width, height, convert, image, produced);
    }

    std::shared_ptr<ScriptedTransform> script;
    H264Decoder decoder;
    Bytes unit = {0, 0, 0, 1, 0x65, 0x88};
    BgraImage image;
    bool produced = false;
};

TEST_F(DecoderScriptTest, OpenSetsLowLatencyAndAnH264InputTypeOfThreeAttributes) {
    ASSERT_TRUE(decoder.Open());
    uint32_t lowLatency = 0;
    EXPECT_TRUE(MediaSucceeded(script->attributes.GetUInt32(MediaKey::LowLatencyMode, lowLatency)));
    EXPECT_EQ(lowLatency, 1u);
    ASSERT_EQ(script->inputTypesTried.size(), 1u);
    const MediaType& type = script->inputTypesTried[0];
    // Only two of the three attributes are read back below. The count is what makes the test fail
    // if Open adds another one, such as a picture size.
    EXPECT_EQ(type.values.size(), 3u);
    MediaGuid subtype{};
    uint32_t interlace = 0;
    type.GetGuid(MediaKey::Subtype, subtype);
    type.GetUInt32(MediaKey::InterlaceMode, interlace);
    EXPECT_EQ(subtype, MediaGuid::H264);
    EXPECT_EQ(interlace, kInterlaceMixed);
    // Comparing the whole vector also fixes the order: the flush comes before streaming begins.
    EXPECT_EQ(script->messages,
              (std::vector<TransformMessage>{TransformMessage::CommandFlush,
                                             TransformMessage::NotifyBeginStreaming,
                                             TransformMessage::NotifyStartOfStream}));
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 1);
}

TEST_F(DecoderScriptTest, OpenFailuresLogTheirLines) {
    struct Case {
        const char* name;
        std::function<void()> install;
        const char* line;
    } cases[] = {
        {"no decoder", [] { InstallNoTransforms(); },
         "Decoder: no H.264 decoder MFT found hr=0x00000000 count=0"},
        {"activation", [] { InstallFailingActivation(kMediaFail); },
         "Decoder: ActivateObject failed hr=0x80004005"},
        {"input type",
         [this] {
             // One queued refusal is enough, because the script accepts once the queue is empty. A
             // decoder that tried a second time would open and fail this case.
             script->inputTypeResults = {kMediaInvalidMediaType};
             InstallScriptedTransform(script);
         },
         "Decoder: SetInputType failed hr=0xC00D36B4"},
    };
    for (const Case& c : cases) {
        // The log starts afresh for each case because the check below compares all of it with a
        // single line, which also rules out a ready line.
        StartTestLog();
        c.install();
        EXPECT_FALSE(decoder.Open()) << c.name;
        EXPECT_EQ(decoder.transform, nullptr) << c.name;
        EXPECT_EQ(LogMessages(), std::vector<std::string>{c.line}) << c.name;
    }
}

// The first picture announces the stream; a second change (new size, stride
// given negative) is negotiated in place and the rows still come top-down.
TEST_F(DecoderScriptTest, StreamChangesNegotiateNV12InPlace) {
    ASSERT_TRUE(decoder.Open());
    EXPECT_EQ(CountLogMessages("Decoder: output NV12"), 0);  // nothing offered yet
    // I420 stands first, so the decoder has to search the offered types instead of taking the
    // first one.
    script->availableTypes = {I420Type(8, 4), MakeNv12Type(8, 4, 8)};
    script->outputBufferSize = 48;
    script->outputs = {{kMediaStreamChange, {}}, {kMediaOk, Picture(8, 4)}};
    ASSERT_TRUE(Decode(8, 4));
    ASSERT_TRUE(produced);
    // With grey chroma, blue is (luma - 16) x 255 / 219 rounded: luma 16, 26, 36 and 46 give 0,
    // 12, 23 and 35.
    EXPECT_EQ(RowBlues(image, 8, 4), (std::vector<int>{0, 12, 23, 35}));
    EXPECT_EQ(
        CountLogMessages("Decoder: output NV12 frame=8x4 stride=8 providesSamples=0 outBuf=48"), 1);
    // Before any type is known the output buffer is 8 MiB; then the picture
    // size (for the picture and the pass that ends the drain).
    EXPECT_EQ(script->outputBufferSizes, (std::vector<uint32_t>{8388608, 48, 48}));

    // The rows are 32 bytes for 16 visible pixels, so this covers padding as well as the sign of
    // the stride.
    script->availableTypes = {MakeNv12Type(16, 6, -32)};
    // A reported size of 0 leaves the decoder to work out the buffer from stride and height: 32 x
    // 6 x 3 / 2 is 288 bytes, checked at the end.
    script->outputBufferSize = 0;
    script->outputs = {{kMediaStreamChange, {}}, {kMediaOk, Picture(32, 6)}};
    ASSERT_TRUE(Decode(16, 6));
    ASSERT_TRUE(produced);
    // The sign is dropped when the stride is stored. Rows read bottom-up would start with 58 in
    // the list below instead of 0.
    EXPECT_EQ(decoder.stride, 32);
    EXPECT_EQ(decoder.frameWidth, 16);
    EXPECT_EQ(decoder.frameHeight, 6);
    EXPECT_EQ(image->size(), 16u * 6 * 4);
    EXPECT_EQ(RowBlues(image, 16, 6), (std::vector<int>{0, 12, 23, 35, 47, 58}));
    EXPECT_EQ(script->outputBufferSizes.back(), 32u * 6 * 3 / 2);
}

TEST_F(DecoderScriptTest, NoNV12TypeAfterAStreamChangeFails) {
    ASSERT_TRUE(decoder.Open());
    script->availableTypes = {I420Type(8, 4)};
    // A good picture waits behind the stream change. Decode must still fail, since without an
    // agreed NV12 type its layout is unknown.
    script->outputs = {{kMediaStreamChange, {}}, {kMediaOk, Picture(8, 4)}};
    EXPECT_FALSE(Decode(8, 4));
    EXPECT_FALSE(produced);
    EXPECT_EQ(CountLogMessages("Decoder: output type negotiation failed"), 1);
}

TEST_F(DecoderScriptTest, OutputErrorFailsTheDecode) {
    // Offering the type before Open lets the output be negotiated there, so the script needs no
    // stream change ahead of its first result.
    script->availableTypes = {MakeNv12Type(8, 4, 8)};
    ASSERT_TRUE(decoder.Open());
    script->outputs = {{kMediaFail, {}}};
    EXPECT_FALSE(Decode(8, 4));
    EXPECT_EQ(CountLogMessages("Decoder: ProcessOutput failed hr=0x80004005"), 1);
}

TEST_F(DecoderScriptTest, FullInputIsDrainedThenOfferedOnceMore) {
    script->availableTypes = {MakeNv12Type(8, 4, 8)};
    ASSERT_TRUE(decoder.Open());
    Bytes later = Picture(8, 4);
    // The first 32 bytes are the whole 8x4 luma plane. Luma 235 converts to 255, while the first
    // picture starts with 0, so one byte tells the two apart.
    std::fill(later.begin(), later.begin() + 32, 235);
    // The first offer is refused, the drain takes one picture and stops at the request for more
    // input, then the second offer is accepted and a second drain brings the later picture.
    script->inputResults = {kMediaNotAccepting, kMediaOk};
    script->outputs = {{kMediaOk, Picture(8, 4)}, {kMediaNeedMoreInput, {}}, {kMediaOk, later}};
    ASSERT_TRUE(Decode(8, 4));
    ASSERT_TRUE(produced);
    EXPECT_EQ((*image)[0], 255);  // the later picture replaced the first
    // Both offers belong to one access unit and carry the same time. The clock moves by one
    // picture per Decode call, not per offer.
    EXPECT_EQ(script->inputTimes, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(decoder.nextSampleTime, 333333);

    script->inputResults = {kMediaNotAccepting, kMediaFail};
    EXPECT_FALSE(Decode(8, 4));
    EXPECT_EQ(CountLogMessages("Decoder: ProcessInput failed hr=0x80004005"), 1);
    // The time advances even though the unit was refused: two calls make 666666.
    EXPECT_EQ(decoder.nextSampleTime, 2 * 333333);

    // A drain that fails ends it before the second offer.
    script->inputResults = {kMediaNotAccepting};
    script->outputs = {{kMediaFail, {}}};
    // Growth by one means only the first offer was made. A second one would have been accepted, as
    // nothing else is queued.
    size_t offers = script->inputTimes.size();
    EXPECT_FALSE(Decode(8, 4));
    EXPECT_EQ(script->inputTimes.size(), offers + 1);
}

TEST_F(DecoderScriptTest, WhatComesOutDecidesProduced) {
    script->availableTypes = {MakeNv12Type(8, 4, 8)};
    ASSERT_TRUE(decoder.Open());
    // A marker image. The comparisons below are between shared pointers, so they show that the
    // very same object is still in place.
    BgraImage earlier = std::make_shared<std::vector<uint8_t>>(4, 7);

    // Needs more input: true, nothing produced, image untouched.
    image = earlier;
    ASSERT_TRUE(Decode(8, 4));
    EXPECT_FALSE(produced);
    EXPECT_EQ(image, earlier);

    // Not converting: the picture is drained and dropped.
    script->outputs = {{kMediaOk, Picture(8, 4)}};
    ASSERT_TRUE(Decode(8, 4, false));
    EXPECT_FALSE(produced);
    EXPECT_EQ(image, earlier);
    // The empty queue shows that the picture was taken out of the transform even though nobody
    // wanted it converted.
    EXPECT_TRUE(script->outputs.empty());

    // Larger than the picture: logged, skipped, decoding goes on.
    script->outputs = {{kMediaOk, Picture(8, 4)}};
    ASSERT_TRUE(Decode(16, 4));
    EXPECT_FALSE(produced);
    EXPECT_EQ(CountLogMessages("Decoder: NV12toBGRA failed (len=48 stride=8 srcH=4 disp=16x4)"), 1);

    // Sixteen passes at most.
    for (int i = 0; i < 20; ++i)
        script->outputs.push_back({kMediaOk, Picture(8, 4)});
    ASSERT_TRUE(Decode(8, 4));
    EXPECT_TRUE(produced);
    // Of the 20 queued pictures 16 were taken and 4 remain. The limit keeps a transform that never
    // runs dry from holding the call.
    EXPECT_EQ(script->outputs.size(), 4u);
}

TEST_F(DecoderScriptTest, CloseEndsTheStreamAndClearsTheSizes) {
    script->availableTypes = {MakeNv12Type(8, 4, 8)};
    ASSERT_TRUE(decoder.Open());
    // Shows that the sizes were set by Open, so the zeros after Close really come from clearing.
    EXPECT_EQ(decoder.stride, 8);
    script->messages.clear();
    decoder.Close();
    EXPECT_EQ(script->messages, (std::vector<TransformMessage>{TransformMessage::NotifyEndOfStream,
                                                               TransformMessage::CommandFlush}));
    EXPECT_EQ(decoder.transform, nullptr);
    EXPECT_EQ(decoder.stride, 0);
    EXPECT_EQ(decoder.frameHeight, 0);
    EXPECT_FALSE(Decode(8, 4));
}

}  // namespace
