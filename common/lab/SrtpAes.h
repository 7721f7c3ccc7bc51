// SPDX-License-Identifier: GPL-3.0-or-later
// The two AES operations the group stream's SRTP (SrtpGcm.h) takes from the
// platform's library: AES-128-GCM with a 16-byte tag (RFC 7714), and the
// AES block alone for the key derivation's counter mode (RFC 3711 4.3).
// Windows CNG in SrtpAesWin32.cpp; OpenSSL in SrtpAesOpenSsl.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr size_t kAesKeyBytes = 16;
constexpr size_t kAesBlockBytes = 16;
constexpr size_t kGcmIvBytes = 12;
constexpr size_t kGcmTagBytes = 16;

struct GcmKey;
struct GcmKeyDeleter {
    void operator()(GcmKey* key) const;
};
using GcmKeyPtr = std::unique_ptr<GcmKey, GcmKeyDeleter>;

// A key (kAesKeyBytes) ready for many packets; null when the library fails.
GcmKeyPtr OpenGcmKey(const uint8_t* key);

// Encrypts data in place and writes the tag (kGcmTagBytes); the iv is
// kGcmIvBytes. false when the library fails.
bool GcmSeal(GcmKey& key, const uint8_t* iv, const uint8_t* aad, size_t aadSize, uint8_t* data,
             size_t size, uint8_t* tag);
// Decrypts data in place; false when the tag does not match (data is then
// garbage) or the library fails.
bool GcmOpen(GcmKey& key, const uint8_t* iv, const uint8_t* aad, size_t aadSize, uint8_t* data,
             size_t size, const uint8_t* tag);

// One AES block (kAesBlockBytes) encrypted under a key (kAesKeyBytes).
bool AesEncryptBlock(const uint8_t* key, const uint8_t* in, uint8_t* out);
