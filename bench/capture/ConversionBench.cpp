// SPDX-License-Identifier: GPL-3.0-or-later
// BGRAtoNV12 against libyuv's ARGBToNV12 and a plain copy of the same
// bytes, the screen cast's check for a picture handed over unchanged
// against that conversion, and the area scaler against libswscale's area filter and libyuv's
// box filter (which turns bilinear when shrinking to half size or more, so
// it is timed for comparison only).
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "BenchTiming.h"
#include "capture/FrameConversion.h"
#include "capture/PortalPixels.h"
#include "process/ProgramOptions.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// The fixed seed gives the same bytes on every run, so timings and exactness checks of different
// runs compare the same input. The fourth byte of each pixel is random too.
std::vector<uint8_t> RandomPicture(int width, int height) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(7);
    for (auto& byte : picture)
        byte = static_cast<uint8_t>(random());
    return picture;
}

// Source width and height, then target width and height, in pixels.
struct ScaleSize {
    int sw, sh, tw, th;
};

// The area scaler at one size against libswscale's area filter and libyuv's
// box filter, and its own 128-bit rows; each pair timed in alternation.
// False when its result differs from the plain reference.
bool TimeScaler(const ScaleSize& size) {
    const int sw = size.sw, sh = size.sh, tw = size.tw, th = size.th, runs = 30;
    auto big = RandomPicture(sw, sh);
    std::vector<uint8_t> scaled, other, plain;
    ScalerContext scaler;
    // One context and one output vector serve all rounds, and the last result stays in scaled for
    // the comparison with the reference below.
    auto ours = [&] { ScaleBGRA(&scaler, big.data(), sw, sh, tw, th, scaled); };
    SwsContext* sws = nullptr;
    std::vector<uint8_t> area(static_cast<size_t>(tw) * th * 4);
    PairedTimes swscale = TimePair(runs, ours, [&] {
        // Returns the existing context while the sizes and formats stay the same, so it is built
        // in TimePair's untimed first call and the rounds measure the scaling.
        sws = sws_getCachedContext(sws, sw, sh, AV_PIX_FMT_BGR0, tw, th, AV_PIX_FMT_BGR0, SWS_AREA,
                                   nullptr, nullptr, nullptr);
        const uint8_t* src[1] = {big.data()};
        const int srcStride[1] = {sw * 4};
        uint8_t* dst[1] = {area.data()};
        const int dstStride[1] = {tw * 4};
        sws_scale(sws, src, srcStride, 0, sh, dst, dstStride);
    });
    // Freed only after the last round, as every round shares it.
    sws_freeContext(sws);
    std::vector<uint8_t> box(static_cast<size_t>(tw) * th * 4);
    PairedTimes yuvBox = TimePair(runs, ours, [&] {
        libyuv::ARGBScale(big.data(), sw * 4, sw, sh, box.data(), tw * 4, tw, th,
                          libyuv::kFilterBox);
    });
    // A context of its own keeps the 128-bit rows apart from the state of ours. Here ours is the
    // second work, so the ratio is already 128-bit over used; in the two pairs above ours comes
    // first and the printout inverts the ratio.
    ScalerContext sse2Scaler;
    PairedTimes sse2 = TimePair(
        runs,
        [&] { ScaleBGRAUsing(ScaleRows::Sse2, &sse2Scaler, big.data(), sw, sh, tw, th, other); },
        ours);
    // The reference runs once, untimed. Both row kinds must match it byte for byte, or the
    // function returns false.
    ScaleBGRAReference(big.data(), sw, sh, tw, th, plain);
    const bool exact = scaled == plain && other == plain;
    std::printf("ScaleBGRA %dx%d -> %dx%d, medians of %d rounds in alternation\n", sw, sh, tw, th,
                runs);
    std::printf("  area scaler (used)        %7.3f ms%s\n", swscale.firstMs,
                sw == 2 * tw && sh == 2 * th ? "   (exact halving)" : "");
    std::printf("  128-bit rows              %7.3f ms   ratio to used %.2f\n", sse2.firstMs,
                sse2.ratio);
    // The ratio was taken as ours/swscale. With 2 ms for ours and 5 ms for swscale it is 0.4,
    // printed as 2.50, so a figure above 1 means ours is faster.
    std::printf("  libswscale area           %7.3f ms   ratio swscale/ours %.2f\n",
                swscale.secondMs, 1.0 / swscale.ratio);
    // The note depends on the width alone: 3840 to 1920 is half and gets none, while 2560 and 3440
    // to 1920 are less than a halving and get it.
    std::printf("  libyuv box                %7.3f ms   ratio libyuv/ours %.2f%s\n",
                yuvBox.secondMs, 1.0 / yuvBox.ratio,
                sw >= 2 * tw ? "" : "   (bilinear at this ratio)");
    std::printf("  bit-exact to reference: %s\n", exact ? "yes" : "NO");
    return exact;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = {
        .help =
            "Times BGRAtoNV12 against libyuv's ARGBToNV12 and a plain copy at 1920 x 1080,\n"
            "the check for an unchanged screen-cast picture against BGRAtoNV12, and the area\n"
            "scaler against libswscale and libyuv from 2560 x 1440, 3840 x 2160 and\n"
            "3440 x 1440; prints the ratios.\n",
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    const int w = 1920, h = 1080, runs = 60;
    auto picture = RandomPicture(w, h);
    std::vector<uint8_t> nv12, reference;

    // The common partner of every pair in main, so each ratio is against the same conversion. It
    // also leaves its result in nv12 for the exactness check.
    auto convert = [&] { BGRAtoNV12(picture.data(), w * 4, w, h, nv12); };
    std::vector<uint8_t> kernelOut;
    // With convert second, the ratio is the other kernel's time over convert's: 2.00 means it
    // takes twice as long. The libyuv and memcpy pairs below put convert first, so there a ratio
    // under 1 means ours is faster.
    PairedTimes ssse3 = TimePair(
        runs,
        [&] { BGRAtoNV12Using(ConversionRows::Ssse3, picture.data(), w * 4, w, h, kernelOut); },
        convert);
    PairedTimes plain = TimePair(
        runs, [&] { BGRAtoNV12Reference(picture.data(), w * 4, w, h, reference); }, convert);
    // NV12 holds a full-size brightness plane and then interleaved colour at half the width and
    // height: 1920 x 1080 x 3 / 2 = 3110400 bytes. The colour plane therefore starts at w * h and
    // its rows are also w bytes long.
    std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2);
    PairedTimes yuvPair = TimePair(runs, convert, [&] {
        libyuv::ARGBToNV12(picture.data(), w * 4, yuv.data(), w, yuv.data() + size_t(w) * h, w, w,
                           h);
    });
    std::vector<uint8_t> copy(picture.size());
    PairedTimes copyPair =
        TimePair(runs, convert, [&] { std::memcpy(copy.data(), picture.data(), picture.size()); });

    std::printf("BGRAtoNV12 1920x1080, medians of %d rounds timed in alternation\n", runs);
    std::printf("  BGRAtoNV12 (fastest rows) %7.3f ms\n", yuvPair.firstMs);
    std::printf("  128-bit rows              %7.3f ms   ratio to fastest %.2f\n", ssse3.firstMs,
                ssse3.ratio);
    std::printf("  plain reference           %7.3f ms   ratio to fastest %.2f\n", plain.firstMs,
                plain.ratio);
    std::printf("  libyuv ARGBToNV12         %7.3f ms   ratio ours/libyuv %.2f\n", yuvPair.secondMs,
                yuvPair.ratio);
    std::printf("  memcpy 8 MB               %7.3f ms   ratio ours/memcpy %.2f\n",
                copyPair.secondMs, copyPair.ratio);
    std::printf("  bit-exact to reference: %s\n", nv12 == reference ? "yes" : "NO");

    // The screen-cast stream's look at a picture handed over again: against
    // the conversion alone of the picture it spares (the encode and the send
    // it spares as well cost more).
    std::vector<uint8_t> again = picture;
    const std::vector<PixelRegion> whole = {{0, 0, w, h}};
    struct CompareCase {
        const char* what;
        std::vector<PixelRegion> regions;
        // Alters the copy before the timing starts. A plain function pointer is enough because
        // none of the lambdas captures anything.
        void (*change)(std::vector<uint8_t>&, int, int);
    };
    // The unchanged cases have no difference to stop at, so the whole damaged area must be looked
    // at. The last-pixel case flips one bit in the third byte of the final pixel, which a scan
    // from the top meets only at its end.
    const CompareCase compares[] = {
        {"unchanged, whole damage  ", whole, [](std::vector<uint8_t>&, int, int) {}},
        {"unchanged, 300x300 damage",
         {{800, 400, 300, 300}},
         [](std::vector<uint8_t>&, int, int) {}},
        {"last pixel changed       ", whole,
         [](std::vector<uint8_t>& p, int, int) { p[p.size() - 2] ^= 1; }},
        {"fourth bytes all changed ", whole,
         [](std::vector<uint8_t>& p, int, int) {
             // Bytes 3, 7, 11 and so on: the fourth of each pixel. The three colour bytes stay
             // equal, so the printed answer shows whether a difference there alone counts as a
             // change.
             for (size_t i = 3; i < p.size(); i += 4)
                 p[i] ^= 0xFF;
         }},
    };
    std::printf("Unchanged-picture check 1920x1080 (row compare), against BGRAtoNV12\n");
    for (const CompareCase& c : compares) {
        // Starts each case from an equal copy; otherwise the changes of earlier cases would still
        // be in it.
        again = picture;
        c.change(again, w, h);
        bool differ = false;
        // The inputs stay the same over the rounds, so the answer of the last one stands for all.
        PairedTimes check = TimePair(
            runs,
            [&] {
                differ = CastRegionsDiffer(again.data(), w * 4, picture.data(), w * 4, c.regions);
            },
            convert);
        std::printf("  %s %7.3f ms   ratio to BGRAtoNV12 %.2f  (differ: %s)\n", c.what,
                    check.firstMs, check.ratio, differ ? "yes" : "no");
    }

    bool exact = nv12 == reference;
    // TimeScaler stands before the && so that every size is timed and printed even after a
    // mismatch; the other way round, a false exact would skip the rest.
    for (const ScaleSize& size :
         {ScaleSize{2560, 1440, 1920, 1080}, ScaleSize{3840, 2160, 1920, 1080},
          ScaleSize{3440, 1440, 1920, 802}})
        exact = TimeScaler(size) && exact;
    // Only differences from the references make the exit code 1. Slow timings and the answers of
    // the unchanged-picture check are printed but don't affect it.
    return exact ? 0 : 1;
}
