// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures the Wayland test client shows, computed the same way by the
// tests that check what was captured.
#pragma once

#include <cstdint>

// 0x00RRGGBB at (x, y) of pattern seed: red, green and blue differ, so a
// swapped channel order shows, and neighbours differ, so a shifted row does.
inline uint32_t PatternColour(int x, int y, int seed) {
    const uint32_t r = static_cast<uint32_t>(x * 7 + seed * 31 + (y >> 4)) & 0xFF;
    const uint32_t g = static_cast<uint32_t>(y * 5 + seed * 17 + (x >> 5)) & 0xFF;
    const uint32_t b = static_cast<uint32_t>((x ^ y) + seed * 53) & 0xFF;
    return (r << 16) | (g << 8) | b;
}

// A time stamp drawn as 64 cells of kStampCell x kStampCell pixels along the
// top row, most significant bit first: white for 1, black for 0.
constexpr int kStampCell = 4;
constexpr int kStampBits = 64;

// Reads the stamp from a packed BGRA picture; cells are read at their
// centres, so it survives nothing but an exact copy.
inline uint64_t ReadStamp(const uint8_t* bgra, int width) {
    uint64_t value = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const int x = bit * kStampCell + kStampCell / 2;
        const uint8_t* pixel = bgra + (static_cast<size_t>(kStampCell / 2) * width + x) * 4;
        value = (value << 1) | (pixel[1] > 127 ? 1u : 0u);
    }
    return value;
}
