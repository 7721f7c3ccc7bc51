// SPDX-License-Identifier: GPL-3.0-or-later
// The lab's primitives from Windows CNG (bcrypt.dll): the system's preferred
// generator, SHA-256 and HMAC-SHA256 through BCryptHash.
#include <windows.h>

#include <bcrypt.h>

#include "lab/LabCrypto.h"

namespace {

// The algorithm handles are opened once and shared: BCryptHash may be called
// on one handle from several threads at once.
BCRYPT_ALG_HANDLE OpenSha256(ULONG flags) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, flags) != 0)
        return nullptr;
    return handle;
}

Digest256 Hash(BCRYPT_ALG_HANDLE algorithm, const void* key, size_t keyLength, const void* data,
               size_t length) {
    Digest256 digest{};
    // A failed hash leaves zeros, which no peer's proof or fingerprint
    // matches: the handshake then refuses instead of going on unchecked.
    if (algorithm == nullptr || keyLength > 0xffffffffu || length > 0xffffffffu)
        return digest;
    BCryptHash(algorithm, static_cast<PUCHAR>(const_cast<void*>(key)),
               static_cast<ULONG>(keyLength), static_cast<PUCHAR>(const_cast<void*>(data)),
               static_cast<ULONG>(length), digest.data(), static_cast<ULONG>(digest.size()));
    return digest;
}

}  // namespace

bool RandomBytes(void* out, size_t length) {
    auto* bytes = static_cast<PUCHAR>(out);
    while (length > 0) {
        ULONG chunk = length > 0x10000000 ? 0x10000000 : static_cast<ULONG>(length);
        if (BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return false;
        bytes += chunk;
        length -= chunk;
    }
    return true;
}

Digest256 Sha256(const void* data, size_t length) {
    static const BCRYPT_ALG_HANDLE algorithm = OpenSha256(0);
    return Hash(algorithm, nullptr, 0, data, length);
}

Digest256 HmacSha256(const void* key, size_t keyLength, const void* data, size_t length) {
    static const BCRYPT_ALG_HANDLE algorithm = OpenSha256(BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return Hash(algorithm, key, keyLength, data, length);
}

bool SameBytes(const void* a, const void* b, size_t length) {
    const volatile auto* x = static_cast<const volatile uint8_t*>(a);
    const volatile auto* y = static_cast<const volatile uint8_t*>(b);
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= x[i] ^ y[i];
    return difference == 0;
}
