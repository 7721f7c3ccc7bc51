// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "protocol/Protocol.h"

// Gives the fuzz targets a private temporary folder and builds or takes apart their inputs. The
// folder is made on the first call, which also changes the environment, so that call has to come
// before code that reads those variables. Splitting undoes joining as long as no record holds the
// mark itself.
const std::string& FuzzFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/vantrel-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        std::string path = made != nullptr ? made : "/tmp";
        ::setenv("TMPDIR", path.c_str(), 1);
        ::setenv("XDG_STATE_HOME", path.c_str(), 1);  // where the client log goes
        // If mkdtemp fails, path is /tmp itself, which must not be removed at exit.
        if (made != nullptr) {
            // Static because the atexit handler can capture nothing.
            static std::string removeAtExit = path;
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(removeAtExit, ignored);
            });
        }
        return path + "/";
    }();
    return folder;
}

Bytes FrameBytes(uint8_t type, const Bytes& payload) {
    Bytes out(kFrameHeaderSize);
    PackFrameHeader(FrameHeader{kFrameMagic, type, static_cast<uint32_t>(payload.size())},
                    out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<Bytes> SplitRecords(const uint8_t* data, size_t size) {
    std::vector<Bytes> records;
    const uint8_t* end = data + size;
    const uint8_t* start = data;
    while (true) {
        const uint8_t* mark = static_cast<const uint8_t*>(
            ::memmem(start, static_cast<size_t>(end - start), kRecordMark, kRecordMarkSize));
        if (mark == nullptr) {
            // What follows the last mark is a record even when empty, so empty input gives one
            // empty record, never none.
            records.emplace_back(start, end);
            return records;
        }
        records.emplace_back(start, mark);
        start = mark + kRecordMarkSize;
    }
}

Bytes JoinRecords(const std::vector<Bytes>& records) {
    Bytes out;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            out.insert(out.end(), kRecordMark, kRecordMark + kRecordMarkSize);
        out.insert(out.end(), records[i].begin(), records[i].end());
    }
    return out;
}

Bytes VideoPayload(bool keyframe, uint16_t width, uint16_t height, const Bytes& accessUnit) {
    Bytes out(kVideoHeaderSize);
    PackVideoHeader(VideoHeader{static_cast<uint8_t>(keyframe ? 1 : 0), width, height}, out.data());
    out.insert(out.end(), accessUnit.begin(), accessUnit.end());
    return out;
}

size_t VideoSizeOfClass(uint8_t sizeClass) {
    // Class 199 is 199 bytes, 200 is 256 KiB and 255 is 56 steps, 14 MiB.
    return sizeClass < 200 ? sizeClass : static_cast<size_t>(sizeClass - 199) * 256 * 1024;
}
