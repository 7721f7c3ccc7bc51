// SPDX-License-Identifier: GPL-3.0-or-later
#include "FfmpegStream.h"

#include <fstream>
#include <iterator>

#include "codec/NV12toBGRA.h"
#include "codec/NalScan.h"

namespace {

// Loads an H.264 stream and its raw NV12 decode from one folder and pairs them picture by picture.
// LoadFfmpegStream cuts the stream where DelimiterOffsets finds access unit delimiters, takes each
// unit's keyframe flag from ScanNalUnits, then converts the matching stretch of NV12 to BGRA. Unit
// i, keyframe flag i and reference i belong together.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// Offsets of the start codes (3 or 4 bytes) that open an access unit
// delimiter (NAL unit type 9).
std::vector<size_t> DelimiterOffsets(const std::vector<uint8_t>& b) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || (b[i + 3] & 0x1F) != 9)
            continue;
        // A zero before the match makes it a 4-byte code: in 0 0 0 1 9 the match is at 1 and the
        // offset is 0.
        offsets.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
    }
    return offsets;
}

}  // namespace

std::string FfmpegStreamFolder() {
    return FFMPEG_STREAM_DIR;
}

bool LoadFfmpegStream(FfmpegStream& stream, std::string& error) {
    std::vector<uint8_t> bytes, nv12;
    const std::string folder = FfmpegStreamFolder();
    if (!ReadFile(folder + "/stream.h264", bytes) || !ReadFile(folder + "/reference.nv12", nv12)) {
        error = "missing stream.h264 or reference.nv12 in " + folder;
        return false;
    }
    std::vector<size_t> offsets = DelimiterOffsets(bytes);
    // The end of the file closes the last unit; an empty file leaves a single offset and so no
    // units.
    offsets.push_back(bytes.size());
    stream.units.clear();
    stream.keyframes.clear();
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
        stream.units.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(offsets[i]),
                                  bytes.begin() + static_cast<ptrdiff_t>(offsets[i + 1]));
        const std::vector<uint8_t>& unit = stream.units.back();
        stream.keyframes.push_back(ScanNalUnits(unit.data(), unit.size()).keyframe);
    }
    const size_t pictureBytes = static_cast<size_t>(stream.width) * stream.height * 3 / 2;
    // At 960 x 540 a picture takes 777600 bytes. The empty check is needed because zero units
    // would agree with an empty reference.
    if (stream.units.empty() || nv12.size() != pictureBytes * stream.units.size()) {
        error = "the reference does not hold one picture per access unit";
        return false;
    }
    stream.reference.clear();
    for (size_t i = 0; i < stream.units.size(); ++i) {
        BgraImage image = NV12toBGRA(nv12.data() + i * pictureBytes, pictureBytes, stream.width,
                                     stream.height, stream.width, stream.height);
        if (image == nullptr) {
            error = "reference picture not convertible";
            return false;
        }
        stream.reference.push_back(*image);
    }
    return true;
}
