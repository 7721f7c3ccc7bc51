// SPDX-License-Identifier: GPL-3.0-or-later
// No SRTP on this platform yet: a locked lab's stream stays on TCP.
#include "lab/GroupCipher.h"

struct GroupCipher {};

void GroupCipherDeleter::operator()(GroupCipher* cipher) const {
    delete cipher;
}

bool NewGroupKey(std::vector<uint8_t>&) {
    return false;
}

GroupCipherPtr OpenGroupCipher(const std::vector<uint8_t>&, bool) {
    return nullptr;
}

bool SealGroupPacket(GroupCipher&, int, std::vector<uint8_t>&) {
    return false;
}

bool OpenGroupPacket(GroupCipher&, int, std::vector<uint8_t>&) {
    return false;
}

bool SealGroupControl(GroupCipher&, std::vector<uint8_t>&) {
    return false;
}

bool OpenGroupControl(GroupCipher&, std::vector<uint8_t>&) {
    return false;
}
