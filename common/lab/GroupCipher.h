// SPDX-License-Identifier: GPL-3.0-or-later
// A locked lab's multicast stream: SRTP with AES-128-GCM (RFC 7714) under a
// group key the server makes for every share and hands to each client over
// its TLS connection. The stream's three packet flows (media, column FEC,
// row FEC) share one SSRC but number their packets apart, so each has a
// master key and salt of its own: GCM must never see one nonce twice. The
// size packet (RTCP) goes as SRTCP under the media flow's key. libsrtp2 on
// Linux (GroupCipherSrtp.cpp); on Windows the portable RFC 7714 code over
// CNG's AES (GroupCipherGcm.cpp, SrtpGcm.cpp), which seals the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

constexpr size_t kGroupFlowKeyBytes = 28;  // 16-byte key, 12-byte salt
constexpr int kGroupFlows = 3;             // media, column FEC, row FEC
constexpr size_t kGroupKeyBytes = kGroupFlows * kGroupFlowKeyBytes;

struct GroupCipher;
struct GroupCipherDeleter {
    void operator()(GroupCipher* cipher) const;
};
using GroupCipherPtr = std::unique_ptr<GroupCipher, GroupCipherDeleter>;

// A fresh random group key; false when the generator fails.
bool NewGroupKey(std::vector<uint8_t>& key);

// The sending or receiving end under key (kGroupKeyBytes); null when the key
// has another length or the AES library fails.
GroupCipherPtr OpenGroupCipher(const std::vector<uint8_t>& key, bool sending);

// Seals an RTP packet of a flow (0 media, 1 column FEC, 2 row FEC) in
// place; false when it could not.
bool SealGroupPacket(GroupCipher& cipher, int flow, std::vector<uint8_t>& packet);
// Opens one in place; false for anything not sealed under this key (another
// source, an old share's key, a changed or replayed packet): it is refused.
bool OpenGroupPacket(GroupCipher& cipher, int flow, std::vector<uint8_t>& packet);
// The same for an RTCP packet, under the media flow's key.
bool SealGroupControl(GroupCipher& cipher, std::vector<uint8_t>& packet);
bool OpenGroupControl(GroupCipher& cipher, std::vector<uint8_t>& packet);
