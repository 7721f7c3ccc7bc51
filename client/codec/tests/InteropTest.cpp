// SPDX-License-Identifier: GPL-3.0-or-later
// Our encoder and decoder against an independent peer: the ffmpeg tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "TestLog.h"
#include "TestPictures.h"
#include "codec/H264Decoder.h"
#include "codec/H264Encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the encoder and decoder by trading files with the ffmpeg command line tool. The fixture
// skips each test when the tool does not run, and otherwise gives it a temporary folder that
// TearDown deletes. One test encodes here and decodes with the tool; the others encode with the
// tool, cut its output with SplitAtDelimiters and feed the units to H264Decoder. Lossy results are
// compared by PSNR, never byte for byte.
bool HaveFfmpeg() {
    return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
}

std::string MakeFolder() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/codec-interop-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "";
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both opening
    // and writing.
    return static_cast<bool>(file);
}

// A file that cannot be opened gives no bytes; the callers notice through their checks on size or
// unit count.
Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Access units of an Annex B stream that starts each with an access unit
// delimiter (NAL type 9).
std::vector<Bytes> SplitAtDelimiters(const Bytes& s) {
    // Only 4-byte start codes cut. With delimiters at 0 and 500 in 900 bytes, the one at 0 fails i
    // > start and makes no empty unit, the one at 500 closes [0, 500), and the tail after the loop
    // gives [500, 900).
    std::vector<Bytes> units;
    size_t start = 0;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        bool code4 = s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1;
        if (code4 && (s[i + 4] & 0x1F) == 9 && i > start) {
            units.emplace_back(s.begin() + start, s.begin() + i);
            start = i;
        }
    }
    if (start < s.size())
        units.emplace_back(s.begin() + start, s.end());
    return units;
}

class InteropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StartTestLog();
        if (!HaveFfmpeg())
            GTEST_SKIP() << "the ffmpeg tool is not installed";
        folder = MakeFolder();
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        // The folder is still empty here when SetUp skipped the test or could not make one, as
        // TearDown runs in both cases.
        if (!folder.empty())
            RunQuietly("rm -rf " + folder);
    }
    std::string folder;
};

// The tool decodes a file of our access units into the pictures we encoded.
TEST_F(InteropTest, ToolDecodesOurStream) {
    constexpr int kWidth = 1280, kHeight = 720, kPictures = 20;
    H264Encoder encoder;
    ASSERT_TRUE(encoder.Open(kWidth, kHeight, 30, 6000000, 12000000));
    Bytes stream;
    for (int i = 0; i < kPictures; ++i) {
        Bytes picture = MakeScreenPicture(kWidth, kHeight, i);
        std::vector<EncodedFrame> outputs;
        // The flag is true for picture 12 alone, so the pictures compared below, 8 to 19, lie on
        // both sides of it.
        ASSERT_TRUE(encoder.Encode(picture.data(), i * 333333LL, i == 12, outputs));
        // One output per input is required, and nothing is drained after the loop: an encoder that
        // held a picture back would fail here.
        ASSERT_EQ(outputs.size(), 1u);
        stream.insert(stream.end(), outputs[0].data.begin(), outputs[0].data.end());
    }
    ASSERT_TRUE(WriteFile(folder + "/ours.h264", stream));
    ASSERT_TRUE(RunQuietly("ffmpeg -hide_banner -nostdin -y -f h264 -i " + folder +
                           "/ours.h264 -f rawvideo -pix_fmt nv12 " + folder + "/decoded.yuv"));
    Bytes decoded = ReadFile(folder + "/decoded.yuv");
    size_t pictureSize = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    // 1280 x 720 gives 1382400 bytes a picture. The exact total proves that no picture was lost or
    // added, and keeps the slices below in range.
    ASSERT_EQ(decoded.size(), pictureSize * kPictures);
    for (int i = 8; i < kPictures; ++i) {
        // The source is made again instead of kept, so MakeScreenPicture has to return the same
        // picture for the same arguments.
        Bytes source = MakeScreenPicture(kWidth, kHeight, i);
        Bytes picture(decoded.begin() + i * pictureSize, decoded.begin() + (i + 1) * pictureSize);
        EXPECT_GE(Psnr(picture, source, false), 35.0) << "picture " << i;
    }
}

struct ToolStream {
    int width;
    int height;
    int slices;
};

// InteropTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ToolStreamTest : public InteropTest, public ::testing::WithParamInterface<ToolStream> {};

// Our decoder decodes what the tool's own libx264 made, one picture per
// access unit, whatever the slice count.
TEST_P(ToolStreamTest, OurDecoderDecodesTheToolsStream) {
    const ToolStream p = GetParam();
    constexpr int kPictures = 12;
    Bytes source;
    for (int i = 0; i < kPictures; ++i) {
        Bytes picture = MakeScreenPicture(p.width, p.height, i);
        source.insert(source.end(), picture.begin(), picture.end());
    }
    ASSERT_TRUE(WriteFile(folder + "/source.yuv", source));
    // The folder name is 25 characters long and appears twice, which leaves ample room; snprintf
    // would cut a longer command short.
    char command[600];
    // Raw video has no header, so size and format are given before -i. aud=1 writes the delimiters
    // SplitAtDelimiters cuts at, and without B-frames (-bf 0) decoding order is display order, so
    // unit i is picture i.
    snprintf(command, sizeof(command),
             "ffmpeg -hide_banner -nostdin -y -f rawvideo -pix_fmt nv12 -s %dx%d -r 30 -i "
             "%s/source.yuv -c:v libx264 -preset veryfast -tune zerolatency -bf 0 -b:v 6M "
             "-x264-params slices=%d:aud=1 -f h264 %s/tool.h264",
             p.width, p.height, folder.c_str(), p.slices, folder.c_str());
    ASSERT_TRUE(RunQuietly(command));
    std::vector<Bytes> units = SplitAtDelimiters(ReadFile(folder + "/tool.h264"));
    ASSERT_EQ(units.size(), static_cast<size_t>(kPictures));

    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    size_t pictureSize = static_cast<size_t>(p.width) * p.height * 3 / 2;
    for (int i = 0; i < kPictures; ++i) {
        BgraImage image;
        bool produced = false;
        ASSERT_TRUE(decoder.Decode(units[i].data(), units[i].size(), p.width, p.height, true, image,
                                   produced));
        ASSERT_TRUE(produced) << "picture " << i;
        // The first six units must still be decoded, since later pictures may predict from them;
        // only their quality is not measured.
        if (i < 6)
            continue;
        Bytes nv12(source.begin() + i * pictureSize, source.begin() + (i + 1) * pictureSize);
        // The decoder hands back BGRA, so the NV12 source is converted as well before the two are
        // compared.
        BgraImage expected =
            NV12toBGRA(nv12.data(), nv12.size(), p.width, p.height, p.width, p.height);
        EXPECT_GE(Psnr(*image, *expected, true), 35.0) << "picture " << i;
    }
}

// A stream whose pictures NV12 cannot hold (4:4:4 chroma) is refused at its
// first picture rather than converted wrongly.
TEST_F(InteropTest, OurDecoderRefusesAStreamNV12CannotHold) {
    constexpr int kWidth = 320, kHeight = 240, kPictures = 3;
    Bytes source;
    for (int i = 0; i < kPictures; ++i) {
        Bytes picture = MakeScreenPicture(kWidth, kHeight, i);
        source.insert(source.end(), picture.begin(), picture.end());
    }
    ASSERT_TRUE(WriteFile(folder + "/source.yuv", source));
    // The -pix_fmt before -i describes the raw input; the one after it makes libx264 encode 4:4:4.
    ASSERT_TRUE(
        RunQuietly("ffmpeg -hide_banner -nostdin -y -f rawvideo -pix_fmt nv12 -s 320x240 "
                   "-r 30 -i " +
                   folder +
                   "/source.yuv -c:v libx264 -pix_fmt yuv444p -preset veryfast -tune "
                   "zerolatency -bf 0 -x264-params aud=1 -f h264 " +
                   folder + "/full.h264"));
    std::vector<Bytes> units = SplitAtDelimiters(ReadFile(folder + "/full.h264"));
    ASSERT_EQ(units.size(), static_cast<size_t>(kPictures));
    H264Decoder decoder;
    ASSERT_TRUE(decoder.Open());
    BgraImage image;
    // Starts as true so that the check below proves Decode cleared it.
    bool produced = true;
    EXPECT_FALSE(
        decoder.Decode(units[0].data(), units[0].size(), kWidth, kHeight, true, image, produced));
    EXPECT_FALSE(produced);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(CountLogMessages("Decoder: output type negotiation failed"), 1);
}

// 1080 is not a multiple of 16, so H.264 codes 1088 rows and crops 8; 720 is 45 x 16 and needs no
// crop.
INSTANTIATE_TEST_SUITE_P(SliceCounts, ToolStreamTest,
                         ::testing::Values(ToolStream{1920, 1080, 1}, ToolStream{1920, 1080, 4},
                                           ToolStream{1280, 720, 8}));

}  // namespace
