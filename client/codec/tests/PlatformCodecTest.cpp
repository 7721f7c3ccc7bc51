// The platform's own H.264 transforms through the codec layer: the decoder
// on a stream the ffmpeg tool made, compared with ffmpeg's own decode, and
// the encoder, which some systems lack (it must then fail as a missing codec).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "FfmpegStream.h"
#include "TestLog.h"
#include "TestPictures.h"
#include "codec/H264Decoder.h"
#include "codec/H264Encoder.h"
#include "codec/MediaTransform.h"

namespace {

constexpr double kSamePicture = 40.0;  // dB: the same picture, decoded twice

class PlatformCodecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartTestLog();
        std::string error;
        ASSERT_TRUE(LoadFfmpegStream(stream, error)) << error;
    }
    // Decodes units first..last-1; the pictures that came out, in order.
    std::vector<std::vector<uint8_t>> DecodeUnits(H264Decoder& decoder, size_t first, size_t last) {
        std::vector<std::vector<uint8_t>> pictures;
        for (size_t i = first; i < last; ++i) {
            BgraImage image;
            bool produced = false;
            const std::vector<uint8_t>& unit = stream.units[i];
            EXPECT_TRUE(decoder.Decode(unit.data(), static_cast<uint32_t>(unit.size()),
                                       stream.width, stream.height, true, image, produced))
                << "unit " << i;
            if (produced && image != nullptr)
                pictures.push_back(*image);
        }
        return pictures;
    }
    FfmpegStream stream;
};

TEST_F(PlatformCodecTest, DecoderGivesEveryPictureAsFfmpegDecodesIt) {
    ASSERT_EQ(stream.units.size(), 30u);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open()) << "no H.264 decoder transform";
    std::vector<std::vector<uint8_t>> pictures = DecodeUnits(decoder, 0, stream.units.size());
    ASSERT_EQ(pictures.size(), stream.units.size()) << "pictures held back by the decoder";
    EXPECT_EQ(decoder.frameWidth, stream.width);
    EXPECT_GE(decoder.frameHeight, stream.height);
    EXPECT_GE(decoder.stride, stream.width);
    double worstMatch = 99, bestMismatch = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].size(), stream.reference[i].size());
        worstMatch = std::min(worstMatch, Psnr(pictures[i], stream.reference[i], true));
        // The neighbour: what a picture off by one place would score.
        size_t other = i + 1 < pictures.size() ? i + 1 : i - 1;
        bestMismatch = std::max(bestMismatch, Psnr(pictures[i], stream.reference[other], true));
    }
    std::printf("decoder vs ffmpeg: worst %.2f dB; off by one picture: best %.2f dB\n", worstMatch,
                bestMismatch);
    EXPECT_GE(worstMatch, kSamePicture);
    EXPECT_LE(bestMismatch, worstMatch - 10);
}

// Noise in place of a picture: the decoder may report it (the decode thread
// then reopens it) or conceal it; either way the next keyframe, in a
// reopened decoder as the decode thread does, brings the right pictures.
TEST_F(PlatformCodecTest, DecoderRecoversAtTheNextKeyframeAfterNoise) {
    ASSERT_EQ(stream.units.size(), 30u);
    ASSERT_TRUE(stream.keyframes[15]);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    ASSERT_EQ(DecodeUnits(decoder, 0, 5).size(), 5u);
    std::vector<uint8_t> noise = {0, 0, 0, 1, 0x65};
    for (int i = 0; i < 4000; ++i)
        noise.push_back(static_cast<uint8_t>(i * 37 + 11));
    BgraImage image;
    bool produced = false;
    bool accepted = decoder.Decode(noise.data(), static_cast<uint32_t>(noise.size()), stream.width,
                                   stream.height, true, image, produced);
    std::printf("noise: decoder %s\n", accepted ? "went on" : "reported a failure");
    if (!accepted) {
        ASSERT_TRUE(decoder.Open());
    }
    std::vector<std::vector<uint8_t>> pictures = DecodeUnits(decoder, 15, 30);
    ASSERT_GE(pictures.size(), 1u);
    // Pictures held back from before the keyframe would come first: the
    // last ones are the stream's last.
    size_t offset = 30 - pictures.size();
    double worst = 99;
    for (size_t i = 0; i < pictures.size(); ++i)
        worst = std::min(worst, Psnr(pictures[i], stream.reference[offset + i], true));
    EXPECT_GE(pictures.size(), 14u);
    EXPECT_GE(worst, kSamePicture);
}

// Where the system has no encoder transform, Open fails with the line that
// names the missing media components, and nothing is encoded. Where it has
// one, its pictures decode back to their source.
TEST_F(PlatformCodecTest, EncoderIsMissingWithItsLineOrRoundTrips) {
    ActivationList encoders;
    MediaResult found = EnumTransforms(TransformCategory::VideoEncoder, encoders);
    const int width = 640, height = 360;
    H264Encoder encoder;
    if (MediaFailed(found) || encoders.empty()) {
        encoders.clear();
        char line[200];
        std::snprintf(line, sizeof line,
                      "Encoder: no H.264 encoder MFT found hr=0x%08X count=0 (Windows N "
                      "edition? Media Feature Pack needed)",
                      Hex(found));
        EXPECT_FALSE(encoder.Open(width, height, 30, 6000000, 12000000));
        EXPECT_EQ(encoder.transform, nullptr);
        EXPECT_EQ(LogMessages(), std::vector<std::string>{line});
        std::vector<uint8_t> picture = MakeScreenPicture(width, height, 0);
        std::vector<EncodedFrame> outputs;
        EXPECT_FALSE(encoder.Encode(picture.data(), 0, false, outputs));
        EXPECT_TRUE(outputs.empty());
        std::printf("no encoder transform on this system: reported as missing\n");
        return;
    }
    encoders.clear();
    std::vector<EncodedFrame> units = EncodeScreenSequence(width, height, 10);
    ASSERT_FALSE(units.empty());
    EXPECT_TRUE(units.front().keyframe);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    BgraImage image;
    for (int i = 0; i < static_cast<int>(units.size()); ++i) {
        bool produced = false;
        ASSERT_TRUE(decoder.Decode(units[i].data.data(),
                                   static_cast<uint32_t>(units[i].data.size()), width, height, true,
                                   image, produced));
    }
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> last = MakeScreenPicture(width, height, 9);
    BgraImage source = NV12toBGRA(last.data(), last.size(), width, height, width, height);
    EXPECT_GE(Psnr(*image, *source, true), 30.0);
}

}  // namespace
