// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "teacher/TeacherCrypto.h"

namespace {

// Derives hashes and draws random bytes through CNG and compares hashes by hand, with Succeeded
// turning an NTSTATUS into a bool: zero and above is success.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

bool Pbkdf2Sha256(const std::string& password, const uint8_t* salt, size_t saltLength,
                  uint32_t iterations, PasswordHash& out) {
    BCRYPT_ALG_HANDLE hmac = nullptr;
    if (!Succeeded(::BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                 BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
    // The status is kept rather than returned at once, so the provider handle is closed on failure
    // too.
    NTSTATUS status = ::BCryptDeriveKeyPBKDF2(
        hmac, bytes, static_cast<ULONG>(password.size()), const_cast<PUCHAR>(salt),
        static_cast<ULONG>(saltLength), iterations, out.data(), static_cast<ULONG>(out.size()), 0);
    ::BCryptCloseAlgorithmProvider(hmac, 0);
    return Succeeded(status);
}

bool SystemRandom(uint8_t* out, size_t length) {
    // A null algorithm handle is allowed only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
    return Succeeded(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(length),
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// CNG has no comparison of its own; every byte is looked at whatever differs.
bool SameHash(const PasswordHash& a, const PasswordHash& b) {
    // Differing bits are gathered by OR and not cleared again: 0x0F against 0x0E leaves 0x01 to
    // the end. volatile makes each update really happen, so the loop cannot be cut short.
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}
