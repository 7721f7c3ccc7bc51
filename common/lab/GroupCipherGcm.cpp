// SPDX-License-Identifier: GPL-3.0-or-later
// The group key's SRTP on the portable RFC 7714 code (SrtpGcm.cpp) over the
// platform's AES, for a platform without libsrtp2 (Windows: CNG). It seals
// the same bytes as GroupCipherSrtp.cpp and takes what that seals.
#include "lab/GroupCipher.h"
#include "lab/LabCrypto.h"
#include "lab/SrtpGcm.h"

static_assert(kGroupFlowKeyBytes == kSrtpMasterBytes);

struct GroupCipher {
    SrtpGcmPtr flows[kGroupFlows];
};

void GroupCipherDeleter::operator()(GroupCipher* cipher) const {
    delete cipher;
}

bool NewGroupKey(std::vector<uint8_t>& key) {
    key.assign(kGroupKeyBytes, 0);
    return RandomBytes(key.data(), key.size());
}

// Both ends are alike here: which way a packet goes is in the call.
GroupCipherPtr OpenGroupCipher(const std::vector<uint8_t>& key, bool) {
    if (key.size() != kGroupKeyBytes)
        return nullptr;
    GroupCipherPtr cipher(new GroupCipher);
    for (int flow = 0; flow < kGroupFlows; ++flow) {
        cipher->flows[flow] = OpenSrtpGcm(key.data() + flow * kGroupFlowKeyBytes);
        if (!cipher->flows[flow])
            return nullptr;
    }
    return cipher;
}

namespace {

// The same bounds as libsrtp2's side.
bool Usable(int flow, const std::vector<uint8_t>& packet) {
    return flow >= 0 && flow < kGroupFlows && !packet.empty() && packet.size() <= 0x10000;
}

}  // namespace

bool SealGroupPacket(GroupCipher& cipher, int flow, std::vector<uint8_t>& packet) {
    return Usable(flow, packet) && SealSrtp(*cipher.flows[flow], packet);
}

bool OpenGroupPacket(GroupCipher& cipher, int flow, std::vector<uint8_t>& packet) {
    return Usable(flow, packet) && OpenSrtp(*cipher.flows[flow], packet);
}

bool SealGroupControl(GroupCipher& cipher, std::vector<uint8_t>& packet) {
    return Usable(0, packet) && SealSrtcp(*cipher.flows[0], packet);
}

bool OpenGroupControl(GroupCipher& cipher, std::vector<uint8_t>& packet) {
    return Usable(0, packet) && OpenSrtcp(*cipher.flows[0], packet);
}
