// SPDX-License-Identifier: GPL-3.0-or-later
// Owning handles for the libavcodec objects the transforms hold.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

// Pairs each libavcodec object with the call that frees it, so the handles release it on every
// return path. Those calls null the pointer they are given, which here is only the operator's own
// copy.
struct AvCodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AvFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using AvCodecContextHandle = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using AvFrameHandle = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacketHandle = std::unique_ptr<AVPacket, AvPacketDeleter>;
