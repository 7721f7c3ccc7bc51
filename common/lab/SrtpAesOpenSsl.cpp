// SPDX-License-Identifier: GPL-3.0-or-later
// The group stream's AES from OpenSSL's EVP interface. Linux seals with
// libsrtp2 (GroupCipherSrtp.cpp); this backend lets the tests run the
// portable SRTP (SrtpGcm.cpp) here against it and against RFC 7714.
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "lab/SrtpAes.h"

namespace {

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// A context set up for one GCM call with its nonce and AAD.
Context GcmContext(const uint8_t* key, bool encrypting, const uint8_t* iv, const uint8_t* aad,
                   size_t aadSize) {
    // The order matters: the cipher and direction come first, then the nonce length, and only then
    // the key and nonce, which are read at that length. The -1 keeps the direction already chosen.
    // A null output pointer makes the update take its input as AAD instead of data.
    Context context(EVP_CIPHER_CTX_new());
    int written = 0;
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr,
                          encrypting ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmIvBytes, nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key, iv, -1) != 1 ||
        (aadSize > 0 &&
         EVP_CipherUpdate(context.get(), nullptr, &written, aad, static_cast<int>(aadSize)) != 1))
        return nullptr;
    return context;
}

// Runs in place, with data as both input and output. GCM does not wait for full blocks, so 20
// bytes in must give 20 out. With size 0 the call is skipped and the tag covers the AAD alone.
bool Update(EVP_CIPHER_CTX* context, uint8_t* data, size_t size) {
    int written = 0;
    return size == 0 ||
           (EVP_CipherUpdate(context, data, &written, data, static_cast<int>(size)) == 1 &&
            static_cast<size_t>(written) == size);
}

}  // namespace

// Holds just the raw key; each seal or open builds its own context from it, so no cipher state
// passes from one packet to the next.
struct GcmKey {
    uint8_t key[kAesKeyBytes];
};

void GcmKeyDeleter::operator()(GcmKey* key) const {
    // Writes through volatile stay in the program, where a plain clearing just before delete could
    // be optimized away.
    volatile uint8_t* bytes = key->key;
    for (size_t i = 0; i < kAesKeyBytes; ++i)
        bytes[i] = 0;
    delete key;
}

GcmKeyPtr OpenGcmKey(const uint8_t* key) {
    // No OpenSSL call happens here, so a library failure first shows in GcmSeal or GcmOpen.
    GcmKeyPtr opened(new GcmKey);
    std::memcpy(opened->key, key, kAesKeyBytes);
    return opened;
}

bool GcmSeal(GcmKey& key, const uint8_t* iv, const uint8_t* aad, size_t aadSize, uint8_t* data,
             size_t size, uint8_t* tag) {
    // EVP takes lengths as int; 0x80000000 would no longer fit.
    if (size > 0x7fffffff || aadSize > 0x7fffffff)
        return false;
    Context context = GcmContext(key.key, true, iv, aad, aadSize);
    uint8_t rest[kAesBlockBytes];  // GCM leaves nothing for the end
    int written = 0;
    // The tag exists only after the final call. A failure may leave data already encrypted.
    return context && Update(context.get(), data, size) &&
           EVP_CipherFinal_ex(context.get(), rest, &written) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, tag) == 1;
}

bool GcmOpen(GcmKey& key, const uint8_t* iv, const uint8_t* aad, size_t aadSize, uint8_t* data,
             size_t size, const uint8_t* tag) {
    if (size > 0x7fffffff || aadSize > 0x7fffffff)
        return false;
    Context context = GcmContext(key.key, false, iv, aad, aadSize);
    uint8_t expected[kGcmTagBytes];
    // The control call takes a non-const pointer, so it gets a copy of the tag.
    std::memcpy(expected, tag, kGcmTagBytes);
    uint8_t rest[kAesBlockBytes];
    int written = 0;
    // The expected tag must be set before the final call, which does the comparison. By then data
    // is already decrypted, so the result decides whether it may be used.
    return context && Update(context.get(), data, size) &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, expected) == 1 &&
           EVP_CipherFinal_ex(context.get(), rest, &written) == 1;
}

bool AesEncryptBlock(const uint8_t* key, const uint8_t* in, uint8_t* out) {
    Context context(EVP_CIPHER_CTX_new());
    int written = 0;
    // Without padding, one full block gives exactly 16 bytes from the update and leaves nothing
    // for a final call.
    return context &&
           EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
           EVP_EncryptUpdate(context.get(), out, &written, in, kAesBlockBytes) == 1 &&
           written == static_cast<int>(kAesBlockBytes);
}
