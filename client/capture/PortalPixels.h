// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel work of the screen-cast source, apart from its platform calls:
// copying a received picture (or its changed parts) into the packed BGRA
// picture the capture thread reads, in the right channel order, and telling
// a picture that changed from one handed over again unchanged.
#pragma once

#include <cstdint>
#include <vector>

// The four-byte layouts a screen cast may deliver, named by byte order in
// memory: BGRx is blue, green, red, unused.
enum class CastPixelFormat { BGRx, BGRA, RGBx, RGBA };

struct PixelRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The part of region inside a width x height picture (possibly empty).
PixelRegion ClipRegion(const PixelRegion& region, int width, int height);

// Copies region of source (rows of sourceStride bytes, format) into the
// same place of target, packed BGRA rows of width * 4 bytes. The fourth
// byte is kept as it came.
void CopyCastRegion(const uint8_t* source, int sourceStride, CastPixelFormat format,
                    const PixelRegion& region, uint8_t* target, int width);

// Whether two pictures of one format (rows of their own strides) differ
// anywhere inside regions (parts of the picture). The fourth byte of a
// pixel is not compared: the video never shows it, and desktops leave it
// undefined. Row by row, the first difference ends the look.
bool CastRegionsDiffer(const uint8_t* a, int strideA, const uint8_t* b, int strideB,
                       const std::vector<PixelRegion>& regions);
