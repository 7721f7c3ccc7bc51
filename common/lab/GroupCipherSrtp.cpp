// SPDX-License-Identifier: GPL-3.0-or-later
#include <srtp2/srtp.h>

#include <cstring>
#include <mutex>

#include "lab/GroupCipher.h"
#include "lab/LabCrypto.h"

namespace {

// Room for the GCM tag, and for SRTCP's index word too.
constexpr size_t kSealRoom = SRTP_MAX_TRAILER_LEN;
// Packets may arrive out of order by up to this many.
constexpr unsigned long kReplayWindow = 1024;

// libsrtp2 wants one srtp_init per process before any session. The first caller runs it and others
// wait in call_once; the result is kept, so a failed start stays failed and every later key or
// cipher request is refused.
bool StartSrtp() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = srtp_init() == srtp_err_status_ok; });
    return started;
}

}  // namespace

// One libsrtp2 session per flow, so each has its own key, packet counter and replay window. The
// key bytes stay here because each policy points at them, and the deleter wipes them.
struct GroupCipher {
    srtp_t flows[kGroupFlows] = {};
    uint8_t keys[kGroupFlows][kGroupFlowKeyBytes] = {};
};

void GroupCipherDeleter::operator()(GroupCipher* cipher) const {
    // A cipher given up halfway through OpenGroupCipher also ends here: if flow 1 fails, flow 0 is
    // freed while flows 1 and 2 are still null and skipped.
    for (srtp_t flow : cipher->flows) {
        if (flow != nullptr)
            srtp_dealloc(flow);
    }
    // Written through a volatile pointer, since a compiler may drop plain stores to memory that is
    // about to be freed.
    volatile uint8_t* bytes = &cipher->keys[0][0];
    for (size_t i = 0; i < sizeof(cipher->keys); ++i)
        bytes[i] = 0;
    delete cipher;
}

bool NewGroupKey(std::vector<uint8_t>& key) {
    key.assign(kGroupKeyBytes, 0);
    return StartSrtp() && RandomBytes(key.data(), key.size());
}

GroupCipherPtr OpenGroupCipher(const std::vector<uint8_t>& key, bool sending) {
    if (key.size() != kGroupKeyBytes || !StartSrtp())
        return nullptr;
    GroupCipherPtr cipher(new GroupCipher);
    for (int flow = 0; flow < kGroupFlows; ++flow) {
        // Flow 2, for example, takes bytes 56 to 83 of the 84.
        std::memcpy(cipher->keys[flow], key.data() + flow * kGroupFlowKeyBytes, kGroupFlowKeyBytes);
        srtp_policy_t policy{};
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
        // A wildcard policy: the session takes whatever SSRC its packets carry, but works in one
        // direction only, so a sender's cipher cannot open packets.
        policy.ssrc.type = sending ? ssrc_any_outbound : ssrc_any_inbound;
        policy.key = cipher->keys[flow];
        policy.window_size = kReplayWindow;
        if (srtp_create(&cipher->flows[flow], &policy) != srtp_err_status_ok) {
            // Null marks the session as never made, so the deleter does not free it.
            cipher->flows[flow] = nullptr;
            return nullptr;
        }
    }
    return cipher;
}

namespace {

using SrtpCall = srtp_err_status_t (*)(srtp_t, void*, int*);

// libsrtp2 works in place and rewrites size: a 1200-byte RTP packet grows by the 16-byte tag to
// 1216, and opening takes it back to 1200. On failure only the length is put back; the bytes may
// already have changed, so the caller must drop the packet.
bool Apply(srtp_t session, SrtpCall call, bool sealing, std::vector<uint8_t>& packet) {
    if (session == nullptr || packet.empty() || packet.size() > 0x10000)
        return false;
    const size_t length = packet.size();
    if (sealing)
        packet.resize(length + kSealRoom);
    int size = static_cast<int>(length);
    if (call(session, packet.data(), &size) != srtp_err_status_ok) {
        packet.resize(length);
        return false;
    }
    packet.resize(static_cast<size_t>(size));
    return true;
}

bool ValidFlow(int flow) {
    return flow >= 0 && flow < kGroupFlows;
}

}  // namespace

bool SealGroupPacket(GroupCipher& cipher, int flow, std::vector<uint8_t>& packet) {
    return ValidFlow(flow) && Apply(cipher.flows[flow], srtp_protect, true, packet);
}

bool OpenGroupPacket(GroupCipher& cipher, int flow, std::vector<uint8_t>& packet) {
    return ValidFlow(flow) && Apply(cipher.flows[flow], srtp_unprotect, false, packet);
}

bool SealGroupControl(GroupCipher& cipher, std::vector<uint8_t>& packet) {
    return Apply(cipher.flows[0], srtp_protect_rtcp, true, packet);
}

bool OpenGroupControl(GroupCipher& cipher, std::vector<uint8_t>& packet) {
    return Apply(cipher.flows[0], srtp_unprotect_rtcp, false, packet);
}
