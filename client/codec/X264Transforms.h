// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder transform that drives libx264 itself (where the build has it):
// the same x264 parameters as libavcodec's libx264 encoder, and each
// picture's unchanged macroblocks told to x264, which then skips them
// instead of searching them again.
#pragma once

#include "codec/MediaTransform.h"

// Encoder "x264": H.264 out of NV12, opened once both types are set.
MediaResult CreateX264EncoderTransform(MediaTransformPtr& transform);
