// SPDX-License-Identifier: GPL-3.0-or-later
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "teacher/TeacherCrypto.h"

// Does the password's key derivation, random bytes and hash comparison through OpenSSL, each
// function standing on its own.
bool Pbkdf2Sha256(const std::string& password, const uint8_t* salt, size_t saltLength,
                  uint32_t iterations, PasswordHash& out) {
    // OpenSSL takes these as int; without the bound a larger value would not survive the casts
    // below.
    if (password.size() > INT_MAX || saltLength > INT_MAX || iterations > INT_MAX)
        return false;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(saltLength), static_cast<int>(iterations),
                             EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

bool SystemRandom(uint8_t* out, size_t length) {
    // RAND_bytes reports failure as 0 or -1, so only 1 counts.
    return length <= INT_MAX && RAND_bytes(out, static_cast<int>(length)) == 1;
}

bool SameHash(const PasswordHash& a, const PasswordHash& b) {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
