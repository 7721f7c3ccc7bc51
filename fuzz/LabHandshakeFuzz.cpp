// SPDX-License-Identifier: GPL-3.0-or-later
// Either end of a lab handshake on arbitrary bytes from its peer: the first
// input byte picks the end (bit 0: 0 a locked server's AcceptLabChannel, 1
// a client's ConnectLabChannel), the rest is what the peer sends over a
// socketpair before it stops sending, and the deadline is short. Nothing but
// the lab's own peer can get through, so the handshake must never end Done,
// must end in time, and must say why in one line.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "lab/LabKey.h"
#include "lab/SecureChannel.h"

namespace {

constexpr int kDeadlineMs = 200;
// What a socketpair's buffer takes without a reader.
constexpr size_t kMaxInput = 64 * 1024;

[[noreturn]] void Fail(const char* what, const std::string& why) {
    std::fprintf(stderr, "lab handshake: %s (%s)\n", what, why.c_str());
    std::abort();
}

struct Lab {
    LabKey key;
    LabServerIdentityPtr identity;
};

const Lab& TheLab() {
    static const Lab lab = [] {
        Lab made;
        std::string keyPath = FuzzFolder() + "handshake-lab.key";
        std::string why;
        if (!CreateNewLab(keyPath, why) || LoadLabKey(keyPath, made.key, why) != LabKeyLoad::Loaded)
            Fail("cannot make the lab", why);
        made.identity = LoadLabServerIdentity(keyPath, made.key, why);
        if (!made.identity)
            Fail("cannot load the server identity", why);
        return made;
    }();
    return lab;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Lab& lab = TheLab();
    bool server = static_cast<LabEnd>(data[0] & 1) == LabEnd::Server;
    const uint8_t* peer = data + 1;
    size_t length = std::min(size - 1, kMaxInput);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        Fail("no socketpair", "");
    if (length > 0 && ::send(ends[1], peer, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
        Fail("cannot send the input", "");
    ::shutdown(ends[1], SHUT_WR);
    SecureChannelPtr channel;
    std::string why;
    auto start = std::chrono::steady_clock::now();
    LabHandshakeEnd end =
        server ? AcceptLabChannel(ends[0], *lab.identity, lab.key, kDeadlineMs, channel, why)
               : ConnectLabChannel(ends[0], lab.key, kDeadlineMs, channel, why);
    auto took = std::chrono::steady_clock::now() - start;
    ::close(ends[0]);
    ::close(ends[1]);
    if (end == LabHandshakeEnd::Done || channel)
        Fail("fuzzed bytes got through the handshake", why);
    if (why.empty() || why.find('\n') != std::string::npos)
        Fail("the reason is not one line", why);
    if (took > std::chrono::milliseconds(kDeadlineMs + 2000))
        Fail("the handshake outlived its deadline", why);
    return 0;
}
