// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/AvTransforms.h"
#include "codec/X264Transforms.h"

#include <sched.h>

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

// Tells the caller which codecs can be had and supplies what the transforms share: error
// translation and thread counts. EnumPlatformTransforms fills a list with at most one activation,
// whose function creates the transform when called. A codec that libavcodec lacks gives an empty
// list and still kMediaOk, so callers have to look at the list as well as the result. The platform
// and thread hooks do nothing here.
MediaResult AvErrorToResult(int error) {
    if (error == AVERROR(ENOMEM))
        return kMediaOutOfMemory;
    if (error == AVERROR(EINVAL))
        return kMediaInvalidArgument;
    if (error == AVERROR_INVALIDDATA)
        return kMediaInvalidStreamData;
    return kMediaFail;
}

namespace {

int ThreadsUpTo(int most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs the calling thread may run on, not those of the machine. With a limit of 4,
    // two CPUs give 2 threads and sixteen give 4; if the query fails, the limit itself is used.
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return most;
    return std::clamp(CPU_COUNT(&set), 1, most);
}

}  // namespace

int EncoderThreads() {
    return ThreadsUpTo(kEncoderThreads);
}

int DecoderThreads() {
    return ThreadsUpTo(kDecoderThreads);
}

MediaResult EnumAvTransforms(TransformCategory category, ActivationList& activations) {
    activations.clear();
    // libavcodec's statistics and notices would flood stderr at every close.
    static std::once_flag quiet;
    // The log level is global to the process, so it is set on the first call only and a later
    // change made elsewhere is not undone.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    auto activation = std::make_shared<TransformActivation>();
    if (category == TransformCategory::VideoEncoder) {
        if (avcodec_find_encoder_by_name("libx264") == nullptr)
            return kMediaOk;
        activation->name = "libx264";
        activation->activate = CreateAvEncoderTransform;
    } else {
        if (avcodec_find_decoder(AV_CODEC_ID_H264) == nullptr)
            return kMediaOk;
        activation->name = "h264";
        activation->activate = CreateAvDecoderTransform;
    }
    activations.push_back(std::move(activation));
    return kMediaOk;
}

// The one place that picks the Linux codecs: the encoder on libx264 itself
// where the build has it, libavcodec's for the rest.
MediaResult EnumPlatformTransforms(TransformCategory category, ActivationList& activations) {
#ifdef HAVE_X264_ENCODER
    // In such a build encoder requests end here and never reach EnumAvTransforms; only decoder
    // requests go on.
    if (category == TransformCategory::VideoEncoder) {
        activations.clear();
        auto activation = std::make_shared<TransformActivation>();
        activation->name = "x264";
        activation->activate = CreateX264EncoderTransform;
        activations.push_back(std::move(activation));
        return kMediaOk;
    }
#endif
    return EnumAvTransforms(category, activations);
}

// libavcodec needs no start, end or per-thread setup.
MediaResult StartMediaPlatform() {
    return kMediaOk;
}

void StopMediaPlatform() {}

bool EnterMediaThread() {
    return true;
}

void LeaveMediaThread(bool) {}
