// SPDX-License-Identifier: GPL-3.0-or-later
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdlib>

#include "lab/LabCrypto.h"

bool RandomBytes(void* out, size_t length) {
    return length <= INT_MAX &&
           RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(length)) == 1;
}

Digest256 Sha256(const void* data, size_t length) {
    Digest256 digest{};
    SHA256(static_cast<const unsigned char*>(data), length, digest.data());
    return digest;
}

Digest256 HmacSha256(const void* key, size_t keyLength, const void* data, size_t length) {
    Digest256 digest{};
    unsigned int digestLength = 0;
    // A failure would leave a digest anybody can guess (zeros): a library
    // that cannot compute an HMAC is broken, and the process must not go on.
    if (HMAC(EVP_sha256(), key, static_cast<int>(keyLength),
             static_cast<const unsigned char*>(data), length, digest.data(),
             &digestLength) == nullptr ||
        digestLength != digest.size())
        std::abort();
    return digest;
}

bool SameBytes(const void* a, const void* b, size_t length) {
    return CRYPTO_memcmp(a, b, length) == 0;
}
