// SPDX-License-Identifier: GPL-3.0-or-later
// Measures, in one run, the codec against independent references and prints
// the ratios: 1080p screen-content encoding and decoding against the ffmpeg
// tool's libx264 and h264, and NV12toBGRA against libyuv's BT.709 converter.
#include <libyuv/convert_argb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <cstring>
#include "TestLog.h"
#include "TestPictures.h"
#include "codec/AvTransforms.h"
#include "codec/H264Decoder.h"
#include "codec/H264Encoder.h"
#include "process/ProgramOptions.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// 90 pictures at 30 a second make three seconds of stream. One NV12 picture is 1920 * 1080 * 3 / 2
// = 3,110,400 bytes, so the whole set takes about 280 MB, once in memory and once on disk.
constexpr int kWidth = 1920, kHeight = 1080, kPictures = 90;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's list in the order of the calls. The index is
// rounded to the nearest: for 90 values and p = 0.95, 0.95 * 89 + 0.5 = 85.05 picks index 85. The
// list must hold at least one value, as size() - 1 is unsigned.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[index];
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum / values.size();
}

// rtime of "ffmpeg -benchmark", in ms, or -1.
double ToolRealTime(const std::string& arguments) {
    // ffmpeg prints its figures on stderr, while popen reads only stdout, hence the redirection.
    // -y lets later rounds overwrite the output of the first, and -nostdin keeps the tool off the
    // terminal.
    std::string command = "ffmpeg -hide_banner -nostdin -y -benchmark " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char line[512];
    double rtime = -1;
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        const char* at = strstr(line, "rtime=");
        // Both marks must be on the same line. atof stops at the unit behind the number, so
        // "rtime=1.250s" gives 1250 ms; without such a line the result stays -1.
        if (strstr(line, "bench:") != nullptr && at != nullptr)
            rtime = atof(at + 6) * 1000;
    }
    pclose(pipe);
    return rtime;
}

// The file is opened at its end, so the read position is already the size. A file that cannot be
// opened counts as 0 bytes.
size_t FileSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<size_t>(file.tellg()) : 0;
}

// The same pictures in two forms: in memory for our encoder and as one raw file for the tool, so
// both sides encode identical input. The folder also takes the streams written later, and main
// removes it as a whole.
struct Fixture {
    std::string folder;
    std::vector<Bytes> pictures;
    std::string sourcePath;
};

bool Prepare(Fixture& f) {
    char pattern[] = "/tmp/codec-bench-XXXXXX";
    // mkdtemp writes the final name into its argument, so the pattern has to be a writable array;
    // the name is copied into the fixture before that array goes away.
    const char* made = mkdtemp(pattern);
    if (made == nullptr)
        return false;
    f.folder = made;
    f.sourcePath = f.folder + "/source.yuv";
    std::ofstream source(f.sourcePath, std::ios::binary);
    for (int i = 0; i < kPictures; ++i) {
        f.pictures.push_back(MakeScreenPicture(kWidth, kHeight, i));
        source.write(reinterpret_cast<const char*>(f.pictures.back().data()),
                     static_cast<std::streamsize>(f.pictures.back().size()));
    }
    // A stream that failed to open or to write stays failed, so one check here stands for the
    // steps above.
    return static_cast<bool>(source);
}

// An empty times list means that the encoder did not open; BenchEncode tells a failed run by it.
struct EncodeRun {
    std::vector<double> times;  // ms per Encode call
    double mean = 0;            // wall time over all pictures / pictures
    size_t bytes = 0;
    int delayed = 0;  // calls that gave no access unit
};

EncodeRun EncodeOnce(const Fixture& f, std::vector<Bytes>* units) {
    EncodeRun run;
    H264Encoder encoder;
    if (!encoder.Open(kWidth, kHeight, 30, 6000000, 12000000))
        return run;
    // This clock spans the whole loop, so the mean also holds the handling of the outputs, whereas
    // the percentiles come from the Encode calls alone.
    auto all = Clock::now();
    for (int i = 0; i < kPictures; ++i) {
        std::vector<EncodedFrame> outputs;
        auto start = Clock::now();
        // Timestamps advance by a thirtieth of a second in units of 100 ns, matching the 30
        // pictures a second given to Open.
        encoder.Encode(f.pictures[i].data(), i * 333333LL, false, outputs);
        run.times.push_back(Ms(Clock::now() - start));
        if (outputs.empty())
            ++run.delayed;
        for (EncodedFrame& out : outputs) {
            // The size is counted before the move below, which may leave the data empty.
            run.bytes += out.data.size();
            if (units != nullptr)
                units->push_back(std::move(out.data));
        }
    }
    run.mean = Ms(Clock::now() - all) / kPictures;
    return run;
}

// The machine may be shared: both sides run kRounds times, alternating, and
// each keeps its fastest round.
constexpr int kRounds = 3;

void BenchEncode(const Fixture& f, const std::string& streamPath, std::vector<Bytes>& units) {
    char size[32];
    snprintf(size, sizeof(size), "%dx%d", kWidth, kHeight);
    // Raw video has no header, so format, size and rate must be given, and before -i, where they
    // apply to the input.
    std::string input =
        "-f rawvideo -pix_fmt nv12 -s " + std::string(size) + " -r 30 -i " + f.sourcePath;
    std::string toolOut = f.folder + "/tool.h264";
    // The same settings as ours; the tool's time for merely reading the
    // pictures is measured apart and taken off.
    std::string toolEncode = input +
                             " -c:v libx264 -preset superfast -tune zerolatency -profile:v high "
                             "-bf 0 -g 60 -b:v 6M -maxrate 12M -bufsize 12M -threads " +
                             std::to_string(EncoderThreads()) + " -f h264 " + toolOut;
    EncodeRun best;
    double tool = 1e9, readOnly = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // Only the first round hands over its access units; collecting them from each round would
        // put the stream into the file three times.
        EncodeRun run = EncodeOnce(f, round == 0 ? &units : nullptr);
        if (run.times.empty()) {
            std::printf("encode: Open failed\n");
            return;
        }
        // The round with the lowest mean is kept whole, so the printed percentiles, bytes and
        // delay belong to the same run.
        if (round == 0 || run.mean < best.mean)
            best = run;
        // The null output reads the pictures and discards them, which leaves the cost of start-up
        // and reading.
        readOnly = std::min(readOnly, ToolRealTime(input + " -f null -"));
        tool = std::min(tool, ToolRealTime(toolEncode));
    }
    // The access units written one after another form the raw H.264 stream that the tool reads
    // with -f h264. Leaving this function closes the file, so it is complete when BenchDecode uses
    // it.
    std::ofstream stream(streamPath, std::ios::binary);
    for (const Bytes& unit : units)
        stream.write(reinterpret_cast<const char*>(unit.data()),
                     static_cast<std::streamsize>(unit.size()));
    // A reading time of -1, from a run without figures, takes nothing off. For example, 900 ms in
    // all less 180 ms of reading is 720 / 90 = 8 ms a picture.
    double toolPerPicture = (tool - std::max(readOnly, 0.0)) / kPictures;
    double toolBytes = static_cast<double>(FileSize(toolOut)) / kPictures;
    std::printf("encode 1080p screen content, %d pictures, 6 Mbit/s, %d threads, best of %d:\n",
                kPictures, EncoderThreads(), kRounds);
    std::printf(
        "  ours: p50 %.2f ms  p95 %.2f ms  mean %.2f ms  %.0f bytes/picture  delay %d pictures\n",
        Percentile(best.times, 0.5), Percentile(best.times, 0.95), best.mean,
        static_cast<double>(best.bytes) / kPictures, best.delayed);
    std::printf("  tool: mean %.2f ms (rtime %.0f ms less %.0f ms reading)  %.0f bytes/picture\n",
                toolPerPicture, tool, readOnly, toolBytes);
    // Below 1 ours is faster or smaller; the time goal lets ours be a tenth slower than the tool.
    std::printf("  ratio ours/tool: time %.2f (goal <= 1.1)  bytes %.2f\n",
                best.mean / toolPerPicture,
                static_cast<double>(best.bytes) / kPictures / toolBytes);
}

void BenchDecode(const std::vector<Bytes>& units, const std::string& streamPath) {
    // Each run opens a fresh decoder, so it starts at the first unit with nothing kept from the
    // run before, and opening is not timed. With convert set, the time of a call includes the
    // conversion to BGRA.
    auto run = [&](bool convert, std::vector<double>& times) {
        H264Decoder decoder;
        if (!decoder.Open())
            return 0;
        int shown = 0;
        for (const Bytes& unit : units) {
            BgraImage image;
            bool produced = false;
            auto start = Clock::now();
            decoder.Decode(unit.data(), static_cast<uint32_t>(unit.size()), kWidth, kHeight,
                           convert, image, produced);
            times.push_back(Ms(Clock::now() - start));
            // A unit need not yield a picture at once, so pictures are counted apart from units.
            if (produced)
                ++shown;
        }
        return shown;
    };
    std::vector<double> decodeOnly, withConvert;
    int shown = 0;
    double tool = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> a, b;
        run(false, a);
        shown = run(true, b);
        // The two kinds of run keep their best rounds independently, so the two printed lines may
        // come from different rounds.
        if (round == 0 || Mean(a) < Mean(decodeOnly))
            decodeOnly = a;
        if (round == 0 || Mean(b) < Mean(withConvert))
            withConvert = b;
        tool = std::min(tool, ToolRealTime("-threads 1 -f h264 -i " + streamPath + " -f null -"));
    }
    // The tool's start-up, measured on a stream of the first access unit
    // alone, is taken off with that unit.
    std::string onePath = streamPath + ".first";
    {
        // The inner block closes the file, and so flushes it, before the tool opens it.
        std::ofstream one(onePath, std::ios::binary);
        one.write(reinterpret_cast<const char*>(units[0].data()),
                  static_cast<std::streamsize>(units[0].size()));
    }
    double toolStart = 1e9;
    for (int round = 0; round < kRounds; ++round)
        toolStart =
            std::min(toolStart, ToolRealTime("-threads 1 -f h264 -i " + onePath + " -f null -"));
    // The first unit's time went off with the start-up, so the rest is shared among one unit
    // fewer: with 90 units, 450 ms less 94 ms is 356 / 89 = 4 ms each.
    double toolPerPicture = (tool - toolStart) / static_cast<double>(units.size() - 1);
    std::printf(
        "decode 1080p, %zu access units (%d pictures shown), %d slice threads, best of %d:\n",
        units.size(), shown, kDecoderThreads, kRounds);
    std::printf("  ours decode only: p50 %.2f ms  p95 %.2f ms  mean %.2f ms\n",
                Percentile(decodeOnly, 0.5), Percentile(decodeOnly, 0.95), Mean(decodeOnly));
    std::printf("  ours with NV12toBGRA: p50 %.2f ms  p95 %.2f ms  mean %.2f ms\n",
                Percentile(withConvert, 0.5), Percentile(withConvert, 0.95), Mean(withConvert));
    std::printf(
        "  tool -threads 1: mean %.2f ms (rtime %.0f ms less %.0f ms for start-up and the first "
        "unit)\n",
        toolPerPicture, tool, toolStart);
    std::printf("  ratio ours/tool (decode only): %.2f\n", Mean(decodeOnly) / toolPerPicture);
}

void BenchConvert(const Fixture& f) {
    const Bytes& picture = f.pictures[0];
    // In NV12 the interleaved chroma follows the luma directly, here at byte 2,073,600, with rows
    // as wide as the luma's but half as many.
    const uint8_t* chroma = picture.data() + kWidth * kHeight;
    // Hides the outer kRounds of 3: a conversion is short enough to repeat 200 times and report
    // the median.
    constexpr int kRounds = 200;
    Bytes argb(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<NV12Rows> kinds = AvailableNV12Rows();
    // rows[k] holds the times of kinds[k]; the printing below relies on the two sharing their
    // index.
    std::vector<std::vector<double>> rows(kinds.size());
    std::vector<double> ours, yuv;
    for (int r = 0; r < kRounds; ++r) {
        auto start = Clock::now();
        BgraImage image =
            NV12toBGRA(picture.data(), picture.size(), kWidth, kHeight, kWidth, kHeight);
        // The image lives until the end of the round, so its allocation is timed but its release
        // is not.
        ours.push_back(Ms(Clock::now() - start));
        for (size_t k = 0; k < kinds.size(); ++k) {
            start = Clock::now();
            // Two luma rows share one chroma row, so the rows go in pairs: j = 2 converts rows 2
            // and 3 with chroma row 1. The even height keeps j + 1 inside the picture.
            for (int j = 0; j < kHeight; j += 2) {
                const uint8_t* y = picture.data() + j * kWidth;
                NV12RowPairToBGRAUsing(kinds[k], y, y + kWidth, chroma + (j / 2) * kWidth, kWidth,
                                       argb.data() + j * kWidth * 4,
                                       argb.data() + (j + 1) * kWidth * 4);
            }
            rows[k].push_back(Ms(Clock::now() - start));
        }
        start = Clock::now();
        // This runs last in the round and writes to the same buffer as our rows, so after the loop
        // argb holds libyuv's picture, which the comparison below depends on.
        libyuv::NV12ToARGBMatrix(picture.data(), kWidth, chroma, kWidth, argb.data(), kWidth * 4,
                                 &libyuv::kYuvH709Constants, kWidth, kHeight);
        yuv.push_back(Ms(Clock::now() - start));
    }
    BgraImage image = NV12toBGRA(picture.data(), picture.size(), kWidth, kHeight, kWidth, kHeight);
    int maxDiff = 0;
    // Compares byte by byte, alpha included, and keeps the largest difference in any channel.
    for (size_t i = 0; i < argb.size(); ++i)
        maxDiff = std::max(maxDiff, std::abs(static_cast<int>(argb[i]) - (*image)[i]));
    double reference = Percentile(yuv, 0.5);
    std::printf("NV12toBGRA 1080p, median of %d rounds:\n", kRounds);
    std::printf("  libyuv NV12ToARGBMatrix BT.709: %.3f ms (not bit-exact: differs by up to %d)\n",
                reference, maxDiff);
    for (size_t k = 0; k < kinds.size(); ++k)
        std::printf("  ours, %s rows into a reused image: %.3f ms  ratio %.2f\n",
                    NV12RowsName(kinds[k]), Percentile(rows[k], 0.5),
                    Percentile(rows[k], 0.5) / reference);
    std::printf(
        "  ours, NV12toBGRA with a new image (allocation and zero fill included): %.3f ms  "
        "ratio %.2f\n",
        Percentile(ours, 0.5), Percentile(ours, 0.5) / reference);
    std::printf("  goal: the best rows no slower than libyuv (ratio <= 1.0)\n");
}

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = {
        .help =
            "Encodes and decodes 1080p screen content against the ffmpeg tool's libx264 and\n"
            "h264 and converts NV12 to BGRA against libyuv, in one run; prints the times\n"
            "and their ratios.\n",
    };
    // A result of zero or more is the exit code of a call already answered; a negative one means
    // the bench should go on.
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    StartTestLog();  // keep the bench's log lines out of the user's log
    Fixture f;
    if (!Prepare(f)) {
        std::printf("cannot write the pictures\n");
        return 1;
    }
    std::string streamPath = f.folder + "/ours.h264";
    std::vector<Bytes> units;
    // The order matters: encoding fills units and writes the stream file, and decoding takes both
    // as its input.
    BenchEncode(f, streamPath, units);
    BenchDecode(units, streamPath);
    BenchConvert(f);
    std::system(("rm -rf " + f.folder).c_str());
    return 0;
}
