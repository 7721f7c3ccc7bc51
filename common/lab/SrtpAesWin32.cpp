// SPDX-License-Identifier: GPL-3.0-or-later
// The group stream's AES from Windows CNG (bcrypt.dll): an AES provider in
// GCM mode for the packets and one in ECB mode for the key derivation's
// counter blocks.
#include <windows.h>

#include <bcrypt.h>

#include "lab/SrtpAes.h"

namespace {

// Opened once and shared: CNG allows one provider handle on many threads.
BCRYPT_ALG_HANDLE OpenAes(const wchar_t* mode) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0)
        return nullptr;
    const ULONG size = static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t));
    if (BCryptSetProperty(handle, BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)), size, 0) != 0) {
        BCryptCloseAlgorithmProvider(handle, 0);
        return nullptr;
    }
    return handle;
}

BCRYPT_ALG_HANDLE Provider(bool gcm) {
    static BCRYPT_ALG_HANDLE gcmAes = OpenAes(BCRYPT_CHAIN_MODE_GCM);
    static BCRYPT_ALG_HANDLE ecbAes = OpenAes(BCRYPT_CHAIN_MODE_ECB);
    return gcm ? gcmAes : ecbAes;
}

BCRYPT_KEY_HANDLE NewKey(bool gcm, const uint8_t* key) {
    BCRYPT_ALG_HANDLE provider = Provider(gcm);
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (provider == nullptr ||
        BCryptGenerateSymmetricKey(provider, &handle, nullptr, 0, const_cast<PUCHAR>(key),
                                   kAesKeyBytes, 0) != 0)
        return nullptr;
    return handle;
}

// The nonce, AAD and tag of one GCM call; CNG wants them writable. The
// calls below never pass a null output, even for no bytes: CNG takes a null
// output as a question about the size, returns success and checks no tag.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(const uint8_t* iv, const uint8_t* aad, size_t aadSize,
                                              const uint8_t* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = const_cast<PUCHAR>(iv);
    info.cbNonce = kGcmIvBytes;
    info.pbAuthData = aadSize > 0 ? const_cast<PUCHAR>(aad) : nullptr;
    info.cbAuthData = static_cast<ULONG>(aadSize);
    info.pbTag = const_cast<PUCHAR>(tag);
    info.cbTag = kGcmTagBytes;
    return info;
}

}  // namespace

struct GcmKey {
    BCRYPT_KEY_HANDLE handle = nullptr;
};

void GcmKeyDeleter::operator()(GcmKey* key) const {
    if (key->handle != nullptr)
        BCryptDestroyKey(key->handle);
    delete key;
}

GcmKeyPtr OpenGcmKey(const uint8_t* key) {
    BCRYPT_KEY_HANDLE handle = NewKey(true, key);
    if (handle == nullptr)
        return nullptr;
    GcmKeyPtr opened(new GcmKey);
    opened->handle = handle;
    return opened;
}

namespace {

using CipherCall = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, void*, PUCHAR, ULONG, PUCHAR,
                                     ULONG, ULONG*, ULONG);

// BCryptEncrypt or BCryptDecrypt over data in place; a tag that does not
// match makes BCryptDecrypt give STATUS_AUTH_TAG_MISMATCH.
bool RunGcm(CipherCall call, GcmKey& key, const uint8_t* iv, const uint8_t* aad, size_t aadSize,
            uint8_t* data, size_t size, const uint8_t* tag) {
    if (size > 0xffffffffu || aadSize > 0xffffffffu)
        return false;
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(iv, aad, aadSize, tag);
    uint8_t none = 0;
    uint8_t* bytes = size > 0 ? data : &none;
    ULONG written = 0;
    return call(key.handle, bytes, static_cast<ULONG>(size), &info, nullptr, 0, bytes,
                static_cast<ULONG>(size), &written, 0) == 0 &&
           written == size;
}

}  // namespace

bool GcmSeal(GcmKey& key, const uint8_t* iv, const uint8_t* aad, size_t aadSize, uint8_t* data,
             size_t size, uint8_t* tag) {
    return RunGcm(BCryptEncrypt, key, iv, aad, aadSize, data, size, tag);
}

bool GcmOpen(GcmKey& key, const uint8_t* iv, const uint8_t* aad, size_t aadSize, uint8_t* data,
             size_t size, const uint8_t* tag) {
    return RunGcm(BCryptDecrypt, key, iv, aad, aadSize, data, size, tag);
}

bool AesEncryptBlock(const uint8_t* key, const uint8_t* in, uint8_t* out) {
    BCRYPT_KEY_HANDLE handle = NewKey(false, key);
    if (handle == nullptr)
        return false;
    ULONG written = 0;
    const bool done = BCryptEncrypt(handle, const_cast<PUCHAR>(in), kAesBlockBytes, nullptr,
                                    nullptr, 0, out, kAesBlockBytes, &written, 0) == 0 &&
                      written == kAesBlockBytes;
    BCryptDestroyKey(handle);
    return done;
}
