// SPDX-License-Identifier: GPL-3.0-or-later
// The platform library's primitives the teacher password needs: OpenSSL 3
// (TeacherCryptoOpenSsl.cpp) or Windows CNG (TeacherCryptoWin32.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using PasswordHash = std::array<uint8_t, 32>;

// PBKDF2-HMAC-SHA256 of password with salt; false when the library fails.
bool Pbkdf2Sha256(const std::string& password, const uint8_t* salt, size_t saltLength,
                  uint32_t iterations, PasswordHash& out);

// Bytes from the system's cryptographic generator; false when it fails.
bool SystemRandom(uint8_t* out, size_t length);

// Compares in time that does not depend on where the hashes differ.
bool SameHash(const PasswordHash& a, const PasswordHash& b);
