// BGRAtoNV12 against libyuv's ARGBToNV12 and a plain copy of the same
// bytes, and the box scaler against libswscale's area filter.
#include <libyuv/convert_from_argb.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "BenchTiming.h"
#include "capture/FrameConversion.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

std::vector<uint8_t> RandomPicture(int width, int height) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(7);
    for (auto& byte : picture)
        byte = static_cast<uint8_t>(random());
    return picture;
}

}  // namespace

int main() {
    const int w = 1920, h = 1080, runs = 60;
    auto picture = RandomPicture(w, h);
    std::vector<uint8_t> nv12, reference;

    double ours = MedianMs(runs, [&] { BGRAtoNV12(picture.data(), w * 4, w, h, nv12); });
    std::vector<uint8_t> kernelOut;
    double ssse3 = MedianMs(runs, [&] {
        BGRAtoNV12Using(ConversionRows::Ssse3, picture.data(), w * 4, w, h, kernelOut);
    });
    double plain =
        MedianMs(runs, [&] { BGRAtoNV12Reference(picture.data(), w * 4, w, h, reference); });
    std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2);
    double yuvMs = MedianMs(runs, [&] {
        libyuv::ARGBToNV12(picture.data(), w * 4, yuv.data(), w, yuv.data() + size_t(w) * h, w, w,
                           h);
    });
    std::vector<uint8_t> copy(picture.size());
    double copyMs =
        MedianMs(runs, [&] { std::memcpy(copy.data(), picture.data(), picture.size()); });

    std::printf("BGRAtoNV12 1920x1080 (median of %d)\n", runs);
    std::printf("  BGRAtoNV12 (fastest) %7.3f ms\n", ours);
    std::printf("  128-bit rows         %7.3f ms   ratio %.2f\n", ssse3, ssse3 / ours);
    std::printf("  plain reference      %7.3f ms   ratio %.2f\n", plain, plain / ours);
    std::printf("  libyuv ARGBToNV12    %7.3f ms   ratio ours/libyuv %.2f\n", yuvMs, ours / yuvMs);
    std::printf("  memcpy 8 MB          %7.3f ms   ratio ours/memcpy %.2f\n", copyMs,
                ours / copyMs);
    std::printf("  bit-exact to reference: %s\n", nv12 == reference ? "yes" : "NO");

    const int sw = 2560, sh = 1440, tw = 1920, th = 1080;
    auto big = RandomPicture(sw, sh);
    std::vector<uint8_t> scaled;
    ScalerContext scaler;
    double box = MedianMs(30, [&] { ScaleBGRA(&scaler, big.data(), sw, sh, tw, th, scaled); });
    SwsContext* sws = nullptr;
    std::vector<uint8_t> area(static_cast<size_t>(tw) * th * 4);
    double swsMs = MedianMs(30, [&] {
        sws = sws_getCachedContext(sws, sw, sh, AV_PIX_FMT_BGR0, tw, th, AV_PIX_FMT_BGR0, SWS_AREA,
                                   nullptr, nullptr, nullptr);
        const uint8_t* src[1] = {big.data()};
        const int srcStride[1] = {sw * 4};
        uint8_t* dst[1] = {area.data()};
        const int dstStride[1] = {tw * 4};
        sws_scale(sws, src, srcStride, 0, sh, dst, dstStride);
    });
    sws_freeContext(sws);
    std::printf("ScaleBGRA 2560x1440 -> 1920x1080 (median of 30)\n");
    std::printf("  libyuv box (used)    %7.3f ms\n", box);
    std::printf("  libswscale area      %7.3f ms   ratio swscale/box %.2f\n", swsMs, swsMs / box);
    return nv12 == reference ? 0 : 1;
}
