// SPDX-License-Identifier: GPL-3.0-or-later
// The libavcodec-backed transforms behind EnumAvTransforms.
#pragma once

#include "codec/MediaTransform.h"

// Encoder "libx264": H.264 out of NV12, opened once both types are set.
MediaResult CreateAvEncoderTransform(MediaTransformPtr& transform);
// Decoder "h264": NV12 out of an Annex B stream, one picture per access unit.
MediaResult CreateAvDecoderTransform(MediaTransformPtr& transform);

// A libavcodec error as a failure result (AVERROR(EAGAIN) is not mapped here).
MediaResult AvErrorToResult(int error);

// Threads the encoder asks for: x264 cuts each picture into this many slices.
// One per processor this process may run on, at most kEncoderThreads: more
// slices than processors only wait for each other.
constexpr int kEncoderThreads = 4;
int EncoderThreads();
// The largest picture the decoder takes, in pixels: presenters send at most
// 1920 x 1080, and a stream declaring a far larger picture (up to 16384 x
// 16384 would pass libavcodec's own check) is refused before its pictures
// take hundreds of megabytes in every viewer.
constexpr int64_t kMaxDecodedPixels = 4096 * 2304;
// Slice threads of the decoder (no frame threads: they would delay output),
// likewise one per processor at most.
constexpr int kDecoderThreads = 4;
int DecoderThreads();
