// SPDX-License-Identifier: GPL-3.0-or-later
// H264Decoder on the real h264 transform, fed by the real encoder.
#include <gtest/gtest.h>

#include "TestLog.h"
#include "TestPictures.h"
#include "codec/H264Decoder.h"
#include "codec/H264Encoder.h"

namespace {

constexpr int64_t kTick = 333333;

BgraImage Reference(const std::vector<uint8_t>& nv12, int width, int height) {
    return NV12toBGRA(nv12.data(), nv12.size(), width, height, width, height);
}

class DecoderTest : public ::testing::Test {
  protected:
    void SetUp() override { StartTestLog(); }
};

class RoundTripTest : public DecoderTest,
                      public ::testing::WithParamInterface<std::pair<int, int>> {};

// 1366 wide decodes into rows longer than the picture (64-byte stride).
// Still parts sharpen over the first pictures; after that every picture must
// come back close to its source, in the call that took its access unit.
TEST_P(RoundTripTest, DecodedPicturesMatchTheSource) {
    auto [width, height] = GetParam();
    constexpr int kPictures = 30;
    std::vector<EncodedFrame> stream = EncodeScreenSequence(width, height, kPictures);
    ASSERT_EQ(stream.size(), static_cast<size_t>(kPictures));
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    double worst = 99;
    for (int i = 0; i < kPictures; ++i) {
        BgraImage image;
        bool produced = false;
        ASSERT_TRUE(decoder.Decode(stream[i].data.data(), stream[i].data.size(), width, height,
                                   true, image, produced));
        ASSERT_TRUE(produced) << "picture " << i;
        ASSERT_EQ(image->size(), static_cast<size_t>(width) * height * 4);
        if (i >= 8) {
            BgraImage source = Reference(MakeScreenPicture(width, height, i), width, height);
            worst = std::min(worst, Psnr(*image, *source, true));
        }
    }
    EXPECT_GE(worst, 35.0);
    EXPECT_EQ(decoder.frameWidth, width);
    EXPECT_EQ(decoder.frameHeight, height);
    EXPECT_EQ(decoder.stride % 64, 0);
    EXPECT_GE(decoder.stride, width);
    EXPECT_EQ(decoder.nextSampleTime, kPictures * kTick);
    std::printf("%dx%d: worst PSNR %.2f dB\n", width, height, worst);
}

INSTANTIATE_TEST_SUITE_P(ScreenSizes, RoundTripTest,
                         ::testing::Values(std::make_pair(1280, 720), std::make_pair(1920, 1080),
                                           std::make_pair(1366, 768)));

TEST_F(DecoderTest, DecodeBeforeOpenOrOfNothingFails) {
    H264Decoder decoder;
    BgraImage image;
    bool produced = true;
    uint8_t byte = 0;
    EXPECT_FALSE(decoder.Decode(&byte, 1, 16, 16, true, image, produced));
    EXPECT_FALSE(produced);
    ASSERT_TRUE(decoder.Open());
    produced = true;
    EXPECT_FALSE(decoder.Decode(&byte, 0, 16, 16, true, image, produced));
    EXPECT_FALSE(produced);
    EXPECT_EQ(decoder.nextSampleTime, 0);
}

TEST_F(DecoderTest, GarbageIsRefusedAndTheNextKeyframeRecovers) {
    std::vector<EncodedFrame> stream = EncodeScreenSequence(320, 240, 6, {3});
    ASSERT_EQ(stream.size(), 6u);
    ASSERT_TRUE(stream[3].keyframe);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    BgraImage image;
    bool produced = false;
    ASSERT_TRUE(decoder.Decode(stream[0].data.data(), stream[0].data.size(), 320, 240, true, image,
                               produced));
    std::vector<uint8_t> garbage(4000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    garbage[0] = garbage[1] = garbage[2] = 0;
    garbage[3] = 1;
    garbage[4] = 0x65;  // an IDR slice header, followed by nonsense
    EXPECT_FALSE(decoder.Decode(garbage.data(), garbage.size(), 320, 240, true, image, produced));
    EXPECT_FALSE(produced);
    ASSERT_TRUE(decoder.Open());
    for (int i = 3; i < 6; ++i) {
        ASSERT_TRUE(decoder.Decode(stream[i].data.data(), stream[i].data.size(), 320, 240, true,
                                   image, produced));
        EXPECT_TRUE(produced);
    }
}

// A new stream in the same decoder (another size, its own header) is met by
// a stream change and negotiated in place, without reopening.
TEST_F(DecoderTest, NewStreamSizeIsNegotiatedInPlace) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    struct Size {
        int width, height;
    } sizes[] = {{320, 240}, {640, 360}};
    for (const Size& size : sizes) {
        std::vector<EncodedFrame> stream = EncodeScreenSequence(size.width, size.height, 2);
        ASSERT_EQ(stream.size(), 2u);
        for (const EncodedFrame& unit : stream) {
            BgraImage image;
            bool produced = false;
            ASSERT_TRUE(decoder.Decode(unit.data.data(), unit.data.size(), size.width, size.height,
                                       true, image, produced));
            ASSERT_TRUE(produced);
            EXPECT_EQ(image->size(), static_cast<size_t>(size.width) * size.height * 4);
        }
        EXPECT_EQ(decoder.frameWidth, size.width);
        EXPECT_EQ(decoder.frameHeight, size.height);
    }
    EXPECT_EQ(CountLogMessages("Decoder: ready"), 1);
    EXPECT_EQ(CountLogMessages("Decoder: output NV12 frame=320x240 stride=320"), 1);
    EXPECT_EQ(CountLogMessages("Decoder: output NV12 frame=640x360 stride=640"), 1);
}

// A stream may declare a picture of any size; one above the decoder's limit
// is refused before its pictures take memory, and the decoder reopened at the
// next keyframe of a sound size shows it.
TEST_F(DecoderTest, PictureAboveTheSizeLimitIsRefused) {
    std::vector<EncodedFrame> huge = EncodeScreenSequence(4160, 2336, 1);
    std::vector<EncodedFrame> sound = EncodeScreenSequence(320, 240, 1);
    ASSERT_EQ(huge.size(), 1u);
    ASSERT_EQ(sound.size(), 1u);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    BgraImage image;
    bool produced = false;
    EXPECT_FALSE(decoder.Decode(huge[0].data.data(), huge[0].data.size(), 4160, 2336, true, image,
                                produced));
    EXPECT_FALSE(produced);
    EXPECT_EQ(image, nullptr);

    ASSERT_TRUE(decoder.Open());
    ASSERT_TRUE(decoder.Decode(sound[0].data.data(), sound[0].data.size(), 320, 240, true, image,
                               produced));
    ASSERT_TRUE(produced);
    EXPECT_EQ(image->size(), 320u * 240 * 4);
}

}  // namespace
