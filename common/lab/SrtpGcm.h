// SPDX-License-Identifier: GPL-3.0-or-later
// SRTP and SRTCP with AEAD_AES_128_GCM (RFC 7714) under one master key and
// salt, on the AES of SrtpAes.h: the session keys of RFC 3711 4.3, the
// packet layout, IV and AAD of RFC 7714 8-9, and replay checks that take and
// refuse the same packets as libsrtp2's (a window of 1024 RTP packets and
// of 128 SRTCP packets per SSRC). Each SSRC seen keeps its own state, as a
// libsrtp2 session with an "any SSRC" policy does, so that this code and
// libsrtp2 seal the same bytes and accept each other's packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr size_t kSrtpMasterBytes = 28;  // 16-byte master key, 12-byte master salt
constexpr size_t kSrtpSaltBytes = 12;

// RFC 3711 4.3.1's labels.
constexpr uint8_t kLabelRtpKey = 0x00;
constexpr uint8_t kLabelRtpSalt = 0x02;
constexpr uint8_t kLabelRtcpKey = 0x03;
constexpr uint8_t kLabelRtcpSalt = 0x05;

// RFC 3711 4.3's AES-CM key derivation (key derivation rate 0): size bytes
// for label from a 16-byte master key and a master salt of up to 14 bytes
// (a shorter one is padded with zeros, as libsrtp2 does for GCM's 12).
bool DeriveSrtpKey(const uint8_t* masterKey, const uint8_t* masterSalt, size_t saltSize,
                   uint8_t label, uint8_t* out, size_t size);

struct SrtpSessionKeys {
    uint8_t key[16];
    uint8_t salt[kSrtpSaltBytes];
};

struct SrtpGcm;
struct SrtpGcmDeleter {
    void operator()(SrtpGcm* session) const;
};
using SrtpGcmPtr = std::unique_ptr<SrtpGcm, SrtpGcmDeleter>;

// A session under a master key and salt (kSrtpMasterBytes); null when the
// AES library fails.
SrtpGcmPtr OpenSrtpGcm(const uint8_t* master);
// A session under given session keys, as RFC 7714's examples state them.
SrtpGcmPtr OpenSrtpGcmWithKeys(const SrtpSessionKeys& rtp, const SrtpSessionKeys& rtcp);

// Each works in place and returns false, the packet unusable, for anything
// it refuses: a malformed packet, a failed tag, a replay or a packet older
// than the window (sealing refuses an index it already sealed, as libsrtp2
// does without repeated sending allowed).
bool SealSrtp(SrtpGcm& session, std::vector<uint8_t>& packet);
bool OpenSrtp(SrtpGcm& session, std::vector<uint8_t>& packet);
// SRTCP indexes count from 1 per SSRC.
bool SealSrtcp(SrtpGcm& session, std::vector<uint8_t>& packet);
// With an index of the caller's (as RFC 7714's examples give it), past
// whatever the SSRC's count was.
bool SealSrtcpAt(SrtpGcm& session, uint32_t index, std::vector<uint8_t>& packet);
// Takes encrypted and tag-only (E flag clear) SRTCP alike, as libsrtp2 does.
bool OpenSrtcp(SrtpGcm& session, std::vector<uint8_t>& packet);
