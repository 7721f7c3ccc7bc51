// SPDX-License-Identifier: GPL-3.0-or-later
// A build without a lab channel: every locked step fails with one line, so
// such a program runs the open lab only.
#include <cstdlib>

#include "lab/LabCrypto.h"
#include "lab/SecureChannel.h"

namespace {
constexpr char kNoChannel[] = "this build has no lab channel";
}  // namespace

bool RandomBytes(void*, size_t) {
    return false;
}

// Never reached: nothing calls these without a channel. A digest anybody
// could guess must never be handed out.
Digest256 Sha256(const void*, size_t) {
    std::abort();
}

Digest256 HmacSha256(const void*, size_t, const void*, size_t) {
    std::abort();
}

bool SameBytes(const void*, const void*, size_t) {
    return false;
}

bool CreateNewLab(const std::string&, std::string& why) {
    why = kNoChannel;
    return false;
}

LabServerIdentityPtr LoadLabServerIdentity(const std::string&, const LabKey&, std::string& why) {
    why = kNoChannel;
    return nullptr;
}

void LabServerIdentityDeleter::operator()(LabServerIdentity*) const {}
void SecureChannelDeleter::operator()(SecureChannel*) const {}

LabHandshakeEnd AcceptLabChannel(int, const LabServerIdentity&, const LabKey&, int,
                                 SecureChannelPtr&, std::string& why) {
    why = kNoChannel;
    return LabHandshakeEnd::Failed;
}

LabHandshakeEnd ConnectLabChannel(int, const LabKey&, int, SecureChannelPtr&, std::string& why) {
    why = kNoChannel;
    return LabHandshakeEnd::Failed;
}

long SecureSendRanges(SecureChannel&, const ByteRange*, int) {
    return -1;
}

long SecureRecv(SecureChannel&, void*, size_t, bool) {
    return -1;
}

bool SecureHasPending(SecureChannel&) {
    return false;
}
