// SPDX-License-Identifier: GPL-3.0-or-later
// The stream MakeFfmpegStream.sh made, split into access units, with
// ffmpeg's own decode of every picture, converted to BGRA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FfmpegStream {
    int width = 960;
    int height = 540;
    std::vector<std::vector<uint8_t>> units;      // one per picture, in order
    std::vector<bool> keyframes;                  // unit i holds an IDR slice
    std::vector<std::vector<uint8_t>> reference;  // BGRA, one per picture
};

// False (with the reason in error) when the files are missing or do not
// agree with each other.
bool LoadFfmpegStream(FfmpegStream& stream, std::string& error);

// The folder the files are in (FFMPEG_STREAM_DIR, given by the build).
std::string FfmpegStreamFolder();
