// SPDX-License-Identifier: GPL-3.0-or-later
// Which macroblocks of a picture did not change, as x264 takes it: one flag
// byte per 16 x 16 macroblock in raster order, the last column and row
// covering what is left of the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "core/PixelArea.h"

constexpr int kMacroblockSize = 16;

// Macroblocks across and down a width x height picture.
int MacroblockColumns(int width);
int MacroblockRows(int height);

// info (resized to every macroblock): X264_MBINFO_CONSTANT on each one no
// changed area reaches, 0 on the others. False when nothing may be marked
// (the changes are not known); info is then not read.
bool MarkConstantMacroblocks(const ChangedAreas& changes, int width, int height,
                             std::vector<uint8_t>& info);
