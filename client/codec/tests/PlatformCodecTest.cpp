// SPDX-License-Identifier: GPL-3.0-or-later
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

// How decoded pictures line up with ffmpeg's, from reference picture first
// on. A platform decoder may hold a picture back until the next input comes
// (Wine's hands each to a pipeline of its own), and of two pictures ready in
// one call only the newer is kept: so pictures must follow the references
// in order, none passed over but where two came out at once.
struct Alignment {
    size_t leading = 0;  // pictures from before first (held back), matching none
    size_t next = 0;     // the reference after the last one matched
    int passedOver = 0;  // references replaced by a newer picture in one call
    double worstMatch = 99;
    double bestMismatch = 0;  // a picture against the reference beside its own
};

Alignment Align(const std::vector<std::vector<uint8_t>>& pictures,
                const std::vector<std::vector<uint8_t>>& reference, size_t first) {
    Alignment a;
    a.next = first;
    for (const std::vector<uint8_t>& picture : pictures) {
        if (a.next >= reference.size()) {
            a.worstMatch = 0;  // more pictures than the stream has
            break;
        }
        double match = Psnr(picture, reference[a.next], true);
        if (match < kSamePicture && a.next + 1 < reference.size() &&
            Psnr(picture, reference[a.next + 1], true) >= kSamePicture) {
            ++a.next;
            ++a.passedOver;
            match = Psnr(picture, reference[a.next], true);
        }
        if (match < kSamePicture && a.next == first && a.leading < 2) {
            ++a.leading;
            continue;
        }
        a.worstMatch = std::min(a.worstMatch, match);
        size_t other = a.next + 1 < reference.size() ? a.next + 1 : a.next - 1;
        a.bestMismatch = std::max(a.bestMismatch, Psnr(picture, reference[other], true));
        ++a.next;
    }
    return a;
}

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

TEST_F(PlatformCodecTest, DecoderGivesThePicturesAsFfmpegDecodesThem) {
    ASSERT_EQ(stream.units.size(), 30u);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open()) << "no H.264 decoder transform";
    std::vector<std::vector<uint8_t>> pictures = DecodeUnits(decoder, 0, stream.units.size());
    EXPECT_EQ(decoder.frameWidth, stream.width);
    EXPECT_GE(decoder.frameHeight, stream.height);
    EXPECT_GE(decoder.stride, stream.width);
    Alignment a = Align(pictures, stream.reference, 0);
    std::printf(
        "decoder: %zu of %zu pictures out (%d replaced by a newer one in the same call); vs "
        "ffmpeg worst %.2f dB, off by one picture best %.2f dB\n",
        pictures.size(), stream.units.size(), a.passedOver, a.worstMatch, a.bestMismatch);
    EXPECT_EQ(a.leading, 0u);
    EXPECT_GE(a.next, stream.units.size() - 2) << "pictures held back by the decoder";
    EXPECT_LE(a.passedOver, 2);
    EXPECT_GE(a.worstMatch, kSamePicture);
    EXPECT_LE(a.bestMismatch, a.worstMatch - 10);
}

// Noise in place of a picture: the decoder may report it (the decode thread
// then reopens it) or conceal it; either way the next keyframe, in a
// reopened decoder as the decode thread does, brings the right pictures.
TEST_F(PlatformCodecTest, DecoderRecoversAtTheNextKeyframeAfterNoise) {
    ASSERT_EQ(stream.units.size(), 30u);
    ASSERT_TRUE(stream.keyframes[15]);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    ASSERT_GE(DecodeUnits(decoder, 0, 5).size(), 3u);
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
    Alignment a = Align(pictures, stream.reference, 15);
    EXPECT_GE(a.next, 28u);
    EXPECT_LE(a.passedOver, 2);
    EXPECT_GE(a.worstMatch, kSamePicture);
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
