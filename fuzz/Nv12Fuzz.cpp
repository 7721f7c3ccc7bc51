// SPDX-License-Identifier: GPL-3.0-or-later
// NV12toBGRA on fuzzed sizes over a plane of exactly the given length, so
// any read past it is caught: a picture comes back exactly when the sizes
// are sound and the plane long enough, and then every pixel equals the
// integer formula. Every vector row form this processor has must equal the
// plain row on the same fuzzed rows.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/NV12toBGRA.h"

namespace {

[[noreturn]] void Fail(const char* what, int stride, int height, int width, int rows) {
    std::fprintf(stderr, "NV12toBGRA: %s (stride=%d srcH=%d disp=%dx%d)\n", what, stride, height,
                 width, rows);
    std::abort();
}

uint8_t Clamp(int32_t v) {
    return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255));
}

void Formula(const uint8_t* plane, int stride, int frameHeight, int j, int k, uint8_t out[4]) {
    int32_t y = plane[static_cast<size_t>(j) * stride + k];
    const uint8_t* uv = plane + static_cast<size_t>(stride) * frameHeight +
                        static_cast<size_t>(j / 2) * stride + (k & ~1);
    int32_t c = y < 16 ? 0 : y - 16, d = uv[0] - 128, e = uv[1] - 128;
    out[0] = Clamp((298 * c + 541 * d + 128) >> 8);
    out[1] = Clamp((298 * c - 55 * d - 136 * e + 128) >> 8);
    out[2] = Clamp((298 * c + 459 * e + 128) >> 8);
    out[3] = 255;
}

// The last byte the formula reads, plus one.
uint64_t BytesTouched(int stride, int frameHeight, int width, int rows) {
    return static_cast<uint64_t>(stride) * frameHeight +
           static_cast<uint64_t>((rows - 1) / 2) * stride + ((width - 1) & ~1) + 2;
}

void CheckPicture(FuzzedDataProvider& input) {
    int stride = input.ConsumeIntegralInRange<int>(-2, 300);
    int frameHeight = input.ConsumeIntegralInRange<int>(-2, 300);
    int width = input.ConsumeIntegralInRange<int>(-2, 300);
    int rows = input.ConsumeIntegralInRange<int>(-2, 300);
    std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
    // A heap block of exactly the plane's length, so ASan sees any overread.
    std::unique_ptr<uint8_t[]> plane(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty())
        std::memcpy(plane.get(), bytes.data(), bytes.size());
    BgraImage image = NV12toBGRA(plane.get(), bytes.size(), stride, frameHeight, width, rows);

    bool sizesSound = stride > 0 && frameHeight > 0 && width > 0 && rows > 0 && width <= stride &&
                      rows <= frameHeight;
    uint64_t needed = 0;
    if (sizesSound)
        needed = std::max<uint64_t>(static_cast<uint64_t>(stride) * frameHeight * 3 / 2,
                                    BytesTouched(stride, frameHeight, width, rows));
    bool possible = sizesSound && bytes.size() >= needed;
    if ((image != nullptr) != possible)
        Fail(possible ? "no picture from a sound plane" : "a picture from an unsound plane", stride,
             frameHeight, width, rows);
    if (image == nullptr)
        return;
    if (image->size() != static_cast<size_t>(width) * rows * 4)
        Fail("the picture has the wrong size", stride, frameHeight, width, rows);
    for (int j = 0; j < rows; ++j) {
        for (int k = 0; k < width; ++k) {
            uint8_t want[4];
            Formula(plane.get(), stride, frameHeight, j, k, want);
            if (std::memcmp(want, image->data() + (static_cast<size_t>(j) * width + k) * 4, 4) != 0)
                Fail("a pixel differs from the formula", stride, frameHeight, width, rows);
        }
    }
}

// Two luma rows and one chroma row of count pixels, converted by every row
// form; the second row may be left out.
void CheckRows(FuzzedDataProvider& input) {
    int count = input.ConsumeIntegralInRange<int>(0, 200);
    bool pair = input.ConsumeBool();
    std::vector<uint8_t> y0 = input.ConsumeBytes<uint8_t>(count);
    std::vector<uint8_t> y1 = input.ConsumeBytes<uint8_t>(count);
    std::vector<uint8_t> uv = input.ConsumeBytes<uint8_t>(count + 1);
    y0.resize(count, 16);
    y1.resize(count, 235);
    uv.resize((count + 1) & ~1, 128);
    std::vector<uint8_t> want0(count * 4), want1(count * 4);
    NV12RowToBGRAPlain(y0.data(), uv.data(), count, want0.data());
    NV12RowToBGRAPlain(y1.data(), uv.data(), count, want1.data());
    for (NV12Rows rows : AvailableNV12Rows()) {
        std::vector<uint8_t> out0(count * 4), out1(count * 4);
        NV12RowPairToBGRAUsing(rows, y0.data(), pair ? y1.data() : nullptr, uv.data(), count,
                               out0.data(), pair ? out1.data() : nullptr);
        if (out0 != want0 || (pair && out1 != want1))
            Fail(NV12RowsName(rows), count, 0, 0, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        CheckRows(input);
    else
        CheckPicture(input);
    return 0;
}
