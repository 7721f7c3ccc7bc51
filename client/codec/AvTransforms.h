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
// Slice threads of the decoder (no frame threads: they would delay output),
// likewise one per processor at most.
constexpr int kDecoderThreads = 4;
int DecoderThreads();
