// SPDX-License-Identifier: GPL-3.0-or-later
// Screen-like NV12 test pictures: a desktop gradient, windows with text-like
// strokes and a window that moves from picture to picture.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/H264Encoder.h"

// width x height NV12 (both even), picture number index of a sequence.
std::vector<uint8_t> MakeScreenPicture(int width, int height, int index);

// The access units of count screen pictures from a fresh encoder at 30
// pictures a second, picture i forced to a keyframe when keyAt lists it.
// Empty when the encoder cannot be opened.
std::vector<EncodedFrame> EncodeScreenSequence(int width, int height, int count,
                                               const std::vector<int>& keyAt = {});

// Peak signal-to-noise ratio in dB of two equal-sized byte images (BGRA
// compared on its first three bytes of every four when bgra is true).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool bgra);
