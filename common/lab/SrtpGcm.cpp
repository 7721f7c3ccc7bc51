// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 7714's SRTP on a platform's AES-GCM. Everything here is layout and
// counting; the cipher itself is the library's (SrtpAes.h).
#include "lab/SrtpGcm.h"

#include <cstring>
#include <map>

#include "lab/SrtpAes.h"
#include "lab/SrtpReplay.h"

namespace {

constexpr size_t kRtpHeaderBytes = 12;
constexpr size_t kRtcpHeaderBytes = 8;
constexpr size_t kTrailerBytes = 4;  // E flag and SRTCP index
constexpr uint32_t kEncryptedFlag = 0x80000000u;
constexpr uint32_t kLastRtcpIndex = 0x7fffffffu;

struct Direction {
    GcmKeyPtr key;
    uint8_t salt[kSrtpSaltBytes] = {};
};

struct Stream {
    RtpReplay rtp;
    uint32_t rtcpSent = 0;  // the last SRTCP index sealed
    RtcpReplay rtcp;
};

uint32_t Read32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Write32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// RFC 7714 8.1 and 9.1: 00 00, the SSRC, then four and two bytes of counter
// (rollover counter and sequence number, or 00 00 and the SRTCP index),
// all under the session salt.
void MakeIv(const uint8_t* salt, uint32_t ssrc, uint32_t high, uint16_t low, uint8_t* iv) {
    std::memset(iv, 0, kGcmIvBytes);
    Write32(iv + 2, ssrc);
    Write32(iv + 6, high);
    iv[10] = static_cast<uint8_t>(low >> 8);
    iv[11] = static_cast<uint8_t>(low);
    for (size_t i = 0; i < kGcmIvBytes; ++i)
        iv[i] ^= salt[i];
}

// RFC 7714 9.1: an SRTCP index in the place of the rollover counter's two
// low bytes and the sequence number.
void MakeRtcpIv(const uint8_t* salt, uint32_t ssrc, uint32_t index, uint8_t* iv) {
    MakeIv(salt, ssrc, index >> 16, static_cast<uint16_t>(index), iv);
}

// The RTP header's length with its CSRCs and extension; 0 when the packet
// is shorter than that.
size_t RtpHeaderLength(const std::vector<uint8_t>& packet) {
    if (packet.size() < kRtpHeaderBytes)
        return 0;
    size_t length = kRtpHeaderBytes + 4 * (packet[0] & 0x0f);
    if ((packet[0] & 0x10) != 0) {
        if (packet.size() < length + 4)
            return 0;
        length += 4 + 4 * ((size_t{packet[length + 2]} << 8) | packet[length + 3]);
    }
    return length <= packet.size() ? length : 0;
}

bool OpenDirection(Direction& direction, const SrtpSessionKeys& keys) {
    direction.key = OpenGcmKey(keys.key);
    std::memcpy(direction.salt, keys.salt, kSrtpSaltBytes);
    return direction.key != nullptr;
}

}  // namespace

struct SrtpGcm {
    Direction rtp, rtcp;
    std::map<uint32_t, Stream> streams;  // by SSRC, once a packet of it passed
};

void SrtpGcmDeleter::operator()(SrtpGcm* session) const {
    volatile uint8_t* salts[] = {session->rtp.salt, session->rtcp.salt};
    for (volatile uint8_t* salt : salts) {
        for (size_t i = 0; i < kSrtpSaltBytes; ++i)
            salt[i] = 0;
    }
    delete session;
}

bool DeriveSrtpKey(const uint8_t* masterKey, const uint8_t* masterSalt, size_t saltSize,
                   uint8_t label, uint8_t* out, size_t size) {
    if (saltSize > 14)
        return false;
    // The counter block: the salt (zero-padded to 14 bytes) with the label
    // at byte 7, then a 16-bit block counter.
    uint8_t block[kAesBlockBytes] = {};
    std::memcpy(block, masterSalt, saltSize);
    block[7] ^= label;
    for (uint16_t counter = 0; size > 0; ++counter) {
        block[14] = static_cast<uint8_t>(counter >> 8);
        block[15] = static_cast<uint8_t>(counter);
        uint8_t stream[kAesBlockBytes];
        if (!AesEncryptBlock(masterKey, block, stream))
            return false;
        const size_t take = size < kAesBlockBytes ? size : kAesBlockBytes;
        std::memcpy(out, stream, take);
        out += take;
        size -= take;
    }
    return true;
}

SrtpGcmPtr OpenSrtpGcmWithKeys(const SrtpSessionKeys& rtp, const SrtpSessionKeys& rtcp) {
    SrtpGcmPtr session(new SrtpGcm);
    if (!OpenDirection(session->rtp, rtp) || !OpenDirection(session->rtcp, rtcp))
        return nullptr;
    return session;
}

SrtpGcmPtr OpenSrtpGcm(const uint8_t* master) {
    const uint8_t* salt = master + 16;
    SrtpSessionKeys rtp{}, rtcp{};
    const bool derived =
        DeriveSrtpKey(master, salt, kSrtpSaltBytes, kLabelRtpKey, rtp.key, 16) &&
        DeriveSrtpKey(master, salt, kSrtpSaltBytes, kLabelRtpSalt, rtp.salt, kSrtpSaltBytes) &&
        DeriveSrtpKey(master, salt, kSrtpSaltBytes, kLabelRtcpKey, rtcp.key, 16) &&
        DeriveSrtpKey(master, salt, kSrtpSaltBytes, kLabelRtcpSalt, rtcp.salt, kSrtpSaltBytes);
    SrtpGcmPtr session = derived ? OpenSrtpGcmWithKeys(rtp, rtcp) : nullptr;
    volatile uint8_t* bytes[] = {rtp.key, rtcp.key};
    for (volatile uint8_t* key : bytes) {
        for (size_t i = 0; i < 16; ++i)
            key[i] = 0;
    }
    return session;
}

namespace {

// The stream of an SSRC as it stands, or a fresh one for an SSRC not seen.
Stream StreamOf(const SrtpGcm& session, uint32_t ssrc) {
    auto found = session.streams.find(ssrc);
    return found != session.streams.end() ? found->second : Stream{};
}

// Checks the packet's index against its SSRC's replay state: the IV and the
// state to keep once the packet passes.
bool RtpIndex(const SrtpGcm& session, const std::vector<uint8_t>& packet, uint8_t* iv,
              Stream& stream) {
    const uint32_t ssrc = Read32(&packet[8]);
    const uint16_t sequence = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
    stream = StreamOf(session, ssrc);
    uint64_t index = 0;
    const int32_t delta = EstimateRtpIndex(stream.rtp, sequence, index);
    if (!RtpFresh(stream.rtp, delta))
        return false;
    TakeRtp(stream.rtp, delta);
    MakeIv(session.rtp.salt, ssrc, static_cast<uint32_t>(index >> 16), sequence, iv);
    return true;
}

}  // namespace

bool SealSrtp(SrtpGcm& session, std::vector<uint8_t>& packet) {
    const size_t header = RtpHeaderLength(packet);
    uint8_t iv[kGcmIvBytes];
    Stream stream;
    if (header == 0 || !RtpIndex(session, packet, iv, stream))
        return false;
    const size_t length = packet.size();
    packet.resize(length + kGcmTagBytes);
    if (!GcmSeal(*session.rtp.key, iv, packet.data(), header, packet.data() + header,
                 length - header, packet.data() + length)) {
        packet.resize(length);
        return false;
    }
    session.streams[Read32(&packet[8])] = stream;
    return true;
}

bool OpenSrtp(SrtpGcm& session, std::vector<uint8_t>& packet) {
    const size_t header = RtpHeaderLength(packet);
    uint8_t iv[kGcmIvBytes];
    Stream stream;
    if (header == 0 || packet.size() < header + kGcmTagBytes ||
        !RtpIndex(session, packet, iv, stream))
        return false;
    const size_t length = packet.size() - kGcmTagBytes;
    if (!GcmOpen(*session.rtp.key, iv, packet.data(), header, packet.data() + header,
                 length - header, packet.data() + length))
        return false;
    packet.resize(length);
    session.streams[Read32(&packet[8])] = stream;
    return true;
}

bool SealSrtcpAt(SrtpGcm& session, uint32_t index, std::vector<uint8_t>& packet) {
    if (packet.size() < kRtcpHeaderBytes || index > kLastRtcpIndex)
        return false;
    const uint32_t ssrc = Read32(&packet[4]);
    uint8_t iv[kGcmIvBytes];
    MakeRtcpIv(session.rtcp.salt, ssrc, index, iv);
    const size_t length = packet.size();
    packet.resize(length + kGcmTagBytes + kTrailerBytes);
    uint8_t* trailer = packet.data() + length + kGcmTagBytes;
    Write32(trailer, kEncryptedFlag | index);
    uint8_t aad[kRtcpHeaderBytes + kTrailerBytes];
    std::memcpy(aad, packet.data(), kRtcpHeaderBytes);
    std::memcpy(aad + kRtcpHeaderBytes, trailer, kTrailerBytes);
    if (!GcmSeal(*session.rtcp.key, iv, aad, sizeof aad, packet.data() + kRtcpHeaderBytes,
                 length - kRtcpHeaderBytes, packet.data() + length)) {
        packet.resize(length);
        return false;
    }
    session.streams[ssrc].rtcpSent = index;
    return true;
}

bool SealSrtcp(SrtpGcm& session, std::vector<uint8_t>& packet) {
    if (packet.size() < kRtcpHeaderBytes)
        return false;
    const uint32_t sent = StreamOf(session, Read32(&packet[4])).rtcpSent;
    return sent < kLastRtcpIndex && SealSrtcpAt(session, sent + 1, packet);
}

bool OpenSrtcp(SrtpGcm& session, std::vector<uint8_t>& packet) {
    if (packet.size() < kRtcpHeaderBytes + kGcmTagBytes + kTrailerBytes)
        return false;
    const size_t length = packet.size() - kGcmTagBytes - kTrailerBytes;
    const uint8_t* trailer = packet.data() + length + kGcmTagBytes;
    const uint32_t word = Read32(trailer);
    const uint32_t index = word & kLastRtcpIndex;
    const uint32_t ssrc = Read32(&packet[4]);
    Stream stream = StreamOf(session, ssrc);
    if (!RtcpFresh(stream.rtcp, index))
        return false;
    uint8_t iv[kGcmIvBytes];
    MakeRtcpIv(session.rtcp.salt, ssrc, index, iv);
    // Encrypted: the header and the trailer are the AAD. Tag only: the whole
    // packet and the trailer are.
    std::vector<uint8_t> aad;
    const size_t clear = (word & kEncryptedFlag) != 0 ? kRtcpHeaderBytes : length;
    aad.assign(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(clear));
    aad.insert(aad.end(), trailer, trailer + kTrailerBytes);
    if (!GcmOpen(*session.rtcp.key, iv, aad.data(), aad.size(), packet.data() + clear,
                 length - clear, packet.data() + length))
        return false;
    TakeRtcp(stream.rtcp, index);
    session.streams[ssrc] = stream;
    packet.resize(length);
    return true;
}
