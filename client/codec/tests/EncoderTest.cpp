// SPDX-License-Identifier: GPL-3.0-or-later
// H264Encoder on the real libx264 transform.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestLog.h"
#include "TestPictures.h"
#include "codec/H264Encoder.h"
#include "codec/NalScan.h"

namespace {

// One picture at 30 a second in units of 100 ns, rounded down.
constexpr int64_t kTick = 333333;

// An empty prefix counts as no match; otherwise a missing sequence header would pass as present in
// front of every picture. The size check must come before std::equal, which reads as many bytes of
// data as the prefix has.
bool StartsWith(const std::vector<uint8_t>& data, const std::vector<uint8_t>& prefix) {
    return !prefix.empty() && data.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), data.begin());
}

// profile_idc of the first SPS in an Annex B blob.
int SpsProfile(const std::vector<uint8_t>& data) {
    // The bound is written as i + 4 < size because size - 4 would wrap around for blobs shorter
    // than four bytes, and data[i + 4] is read below.
    for (size_t i = 0; i + 4 < data.size(); ++i) {
        // Three bytes are enough to match, since a four-byte start code ends in the same 0, 0, 1.
        // The low five bits of the next byte are the unit type, 7 for an SPS, and profile_idc
        // comes right after it.
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7)
            return data[i + 4];
    }
    return -1;
}

class EncoderTest : public ::testing::Test {
  protected:
    void SetUp() override { StartTestLog(); }
};

TEST_F(EncoderTest, EncodeBeforeOpenFailsAndAppendsNothing) {
    H264Encoder encoder;
    std::vector<uint8_t> picture = MakeScreenPicture(64, 64, 0);
    std::vector<EncodedFrame> outputs;
    EXPECT_FALSE(encoder.Encode(picture.data(), 0, false, outputs));
    EXPECT_TRUE(outputs.empty());
}

TEST_F(EncoderTest, OpenGivesHighProfileHeaderAndLogsReady) {
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(640, 360, 30, 6000000, 12000000));
    ASSERT_FALSE(encoder.sequenceHeader.empty());
    EXPECT_TRUE(ScanNalUnits(encoder.sequenceHeader.data(), encoder.sequenceHeader.size()).hasSps);
    EXPECT_EQ(SpsProfile(encoder.sequenceHeader), 100);
    // Starting at -1 lets a first picture at time 0 keep its time, because 0 is already later.
    EXPECT_EQ(encoder.lastSampleTime, -1);
    char expected[160];
    // The header length depends on libx264, so the expected line takes it from the encoder and
    // fixes only the rest.
    snprintf(expected, sizeof(expected),
             "Encoder: ready 640x360 @30fps bitrate=6000000 seqHeader=%u bytes providesSamples=1 "
             "outBuf=0",
             static_cast<unsigned>(encoder.sequenceHeader.size()));
    std::vector<std::string> log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), expected), log.end());
}

// Every picture comes out in its own call (no encoder delay); the first and a
// forced one are IDRs with the header in front; no other output gets it.
TEST_F(EncoderTest, KeyframesCarryTheHeaderAndOthersNever) {
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(320, 240, 30, 6000000, 12000000));
    for (int i = 0; i < 12; ++i) {
        std::vector<uint8_t> picture = MakeScreenPicture(320, 240, i);
        std::vector<EncodedFrame> outputs;
        // Picture 7 lies far inside the 60-picture interval, so a keyframe there can only come
        // from the request.
        bool force = i == 7;
        ASSERT_TRUE(encoder.Encode(picture.data(), i * kTick, force, outputs));
        ASSERT_EQ(outputs.size(), 1u) << "picture " << i;
        const EncodedFrame& out = outputs[0];
        NalScanResult scan = ScanNalUnits(out.data.data(), out.data.size());
        bool key = i == 0 || i == 7;
        EXPECT_EQ(out.keyframe, key) << "picture " << i;
        EXPECT_EQ(scan.keyframe, key);
        EXPECT_EQ(scan.hasSps, key) << "picture " << i;
        // Equality with key checks both directions: the header is in front of pictures 0 and 7 and
        // absent from the other ten.
        EXPECT_EQ(StartsWith(out.data, encoder.sequenceHeader), key) << "picture " << i;
    }
    EXPECT_EQ(encoder.inputCount, 12);
    EXPECT_EQ(encoder.outputCount, 12);
    // Output lines only for the first five.
    EXPECT_EQ(CountLogMessages("Encoder: out #"), 5);
    // The text after the number keeps #1 from also matching #10 to #12.
    EXPECT_EQ(CountLogMessages("Encoder: out #1 size="), 1);
}

TEST_F(EncoderTest, KeyframeIntervalIsTwiceTheFrameRate) {
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(320, 240, 30, 6000000, 12000000));
    std::vector<int> keyframes;
    // The same still picture is encoded every time, so no change of content can prompt a keyframe
    // and only the interval counts.
    std::vector<uint8_t> picture = MakeScreenPicture(320, 240, 0);
    // 121 pictures are numbered 0 to 120, just enough to reach the third keyframe at 120.
    for (int i = 0; i < 121; ++i) {
        std::vector<EncodedFrame> outputs;
        ASSERT_TRUE(encoder.Encode(picture.data(), i * kTick, false, outputs));
        for (const EncodedFrame& out : outputs) {
            if (out.keyframe)
                keyframes.push_back(i);
        }
    }
    EXPECT_EQ(keyframes, (std::vector<int>{0, 60, 120}));
}

TEST_F(EncoderTest, SampleTimesStrictlyIncrease) {
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(320, 240, 30, 6000000, 12000000));
    std::vector<uint8_t> picture = MakeScreenPicture(320, 240, 0);
    struct Step {
        int64_t time;
        int64_t expected;
    } steps[] = {{1000, 1000}, {1000, 1001}, {500, 1002}, {0, 1003}, {5000, 5000}};
    for (const Step& step : steps) {
        std::vector<EncodedFrame> outputs;
        ASSERT_TRUE(encoder.Encode(picture.data(), step.time, false, outputs));
        EXPECT_EQ(encoder.lastSampleTime, step.expected) << "time " << step.time;
        EXPECT_EQ(outputs.size(), 1u);
    }
}

TEST_F(EncoderTest, ReopenStartsOverAndCloseReleases) {
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(320, 240, 30, 6000000, 12000000));
    std::vector<uint8_t> small = MakeScreenPicture(320, 240, 0);
    std::vector<EncodedFrame> outputs;
    // A late first time, 3333330, so that starting again at 0 after the reopen would be noticed if
    // the old time survived.
    ASSERT_TRUE(encoder.Encode(small.data(), 10 * kTick, false, outputs));
    // Opened again without a Close in between; the new size and the cleared counters must take
    // effect all the same.
    ASSERT_TRUE(encoder.Open(640, 480, 30, 6000000, 12000000));
    EXPECT_EQ(encoder.inputCount, 0);
    EXPECT_EQ(encoder.lastSampleTime, -1);
    std::vector<uint8_t> large = MakeScreenPicture(640, 480, 0);
    outputs.clear();
    ASSERT_TRUE(encoder.Encode(large.data(), 0, false, outputs));
    ASSERT_EQ(outputs.size(), 1u);
    // The new stream cannot refer to pictures of the old one, so its first picture has to be an
    // IDR without being forced.
    EXPECT_TRUE(outputs[0].keyframe);
    encoder.Close();
    EXPECT_EQ(encoder.transform, nullptr);
    EXPECT_TRUE(encoder.sequenceHeader.empty());
    outputs.clear();
    EXPECT_FALSE(encoder.Encode(large.data(), kTick, false, outputs));
    EXPECT_TRUE(outputs.empty());
}

}  // namespace
