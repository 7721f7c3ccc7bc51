// SPDX-License-Identifier: GPL-3.0-or-later
// The few primitives the lab's handshake needs, from the platform's library:
// OpenSSL 3 (LabCryptoOpenSsl.cpp) or Windows CNG (LabCryptoWin32.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Digest256 = std::array<uint8_t, 32>;

// Bytes from the system's cryptographic generator; false when it fails.
bool RandomBytes(void* out, size_t length);
Digest256 Sha256(const void* data, size_t length);
Digest256 HmacSha256(const void* key, size_t keyLength, const void* data, size_t length);
// Compares in time that does not depend on where the bytes differ.
bool SameBytes(const void* a, const void* b, size_t length);
