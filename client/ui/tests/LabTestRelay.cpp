// SPDX-License-Identifier: GPL-3.0-or-later
// A small locked relay for the window's tests of a locked lab: the lab
// handshake on every connection (the real one, AcceptLabChannel), then the
// few relay rules a share needs - one presenter at a time, its pictures to
// everybody else, keyframe requests to the presenter. Usage: KEYFILE (the
// server's identity beside it). Prints one line per connection and how its
// handshake ended, which the tests count.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lab/LabKey.h"
#include "lab/Link.h"
#include "lab/SecureChannel.h"
#include "net/Sockets.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

// Each accepted connection gets its own detached thread, which runs the handshake, then reads
// frames in Serve and passes each to Handle until reading fails. The threads share the peer list
// and the current presenter, both guarded by hubMutex, while each peer's sendMutex guards its
// descriptor and channel for writing. Where both locks are held, hubMutex is taken first. A
// shared_ptr keeps a peer alive for a thread still sending to it after it has left the list.
struct Peer {
    int fd = -1;
    SecureChannelPtr channel;
    std::mutex sendMutex;  // one message at a time from several readers
    Link link() { return Link(fd, channel.get()); }
    void Send(MessageType type, const std::vector<uint8_t>& payload = {}) {
        std::lock_guard<std::mutex> lock(sendMutex);
        // Checked under sendMutex, because the closing thread sets -1 under the same lock. The
        // result of the write is ignored: a dead peer leaves the list only when its own read loop
        // ends.
        if (fd < 0)
            return;
        WriteFrame(link(), static_cast<uint8_t>(type), payload.data(),
                   static_cast<uint32_t>(payload.size()));
    }
};

std::mutex hubMutex;
std::vector<std::shared_ptr<Peer>> peers;
std::shared_ptr<Peer> presenter;

// Copies the list under hubMutex and sends after releasing it, so a slow receiver does not hold up
// the hub. A null from matches no peer, so the message reaches everybody.
void ToOthers(const std::shared_ptr<Peer>& from, MessageType type,
              const std::vector<uint8_t>& payload = {}) {
    std::vector<std::shared_ptr<Peer>> others;
    {
        std::lock_guard<std::mutex> lock(hubMutex);
        for (const auto& p : peers) {
            if (p != from)
                others.push_back(p);
        }
    }
    for (const auto& p : others)
        p->Send(type, payload);
}

void Handle(const std::shared_ptr<Peer>& peer, uint8_t type, const std::vector<uint8_t>& payload) {
    // hubMutex is not recursive and ToOthers locks it again, so each branch that sends unlocks
    // first.
    std::unique_lock<std::mutex> lock(hubMutex);
    const bool presents = presenter == peer;
    switch (static_cast<MessageType>(type)) {
        case MessageType::ShareRequest:
            // A repeated request from the current presenter passes this test and is granted again.
            if (presenter != nullptr && !presents) {
                lock.unlock();
                peer->Send(MessageType::ShareDenied);
                return;
            }
            presenter = peer;
            lock.unlock();
            peer->Send(MessageType::ShareGranted);
            ToOthers(peer, MessageType::ShareActive);
            return;
        case MessageType::ShareStop:
            if (!presents)
                return;
            presenter = nullptr;
            lock.unlock();
            ToOthers(nullptr, MessageType::ShareIdle);
            return;
        case MessageType::VideoData:
            lock.unlock();
            // Frames still arriving from a peer that has stopped presenting are dropped here.
            if (presents)
                ToOthers(peer, MessageType::VideoData, payload);
            return;
        case MessageType::KeyframeRequest: {
            std::shared_ptr<Peer> to = presenter;
            lock.unlock();
            if (to != nullptr && !presents)
                to->Send(MessageType::KeyframeRequest);
            return;
        }
        default:
            return;
    }
}

void Serve(std::shared_ptr<Peer> peer) {
    {
        std::lock_guard<std::mutex> lock(hubMutex);
        peers.push_back(peer);
        if (presenter != nullptr) {
            peer->Send(MessageType::ShareActive);
            // A newcomer cannot decode from the middle of a stream, so the presenter is asked for
            // a keyframe at once.
            presenter->Send(MessageType::KeyframeRequest);
        }
    }
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (ReadFrame(peer->link(), type, payload))
        Handle(peer, type, payload);
    bool presented = false;
    {
        std::lock_guard<std::mutex> lock(hubMutex);
        // The find always succeeds: this thread added the peer above and nothing else removes it.
        peers.erase(std::find(peers.begin(), peers.end(), peer));
        presented = presenter == peer;
        if (presented)
            presenter = nullptr;
    }
    if (presented)
        ToOthers(nullptr, MessageType::ShareIdle);
}

const char* EndName(LabHandshakeEnd end) {
    switch (end) {
        case LabHandshakeEnd::Done:
            return "done";
        case LabHandshakeEnd::TimedOut:
            return "timed out";
        case LabHandshakeEnd::WrongKey:
            return "wrong key";
        case LabHandshakeEnd::NotTls:
            return "not tls";
        case LabHandshakeEnd::Failed:
            break;
    }
    return "failed";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !StartSockets())
        return 2;
    LabKey key;
    std::string why;
    if (LoadLabKey(argv[1], key, why) != LabKeyLoad::Loaded) {
        std::printf("key: %s\n", why.c_str());
        return 1;
    }
    LabServerIdentityPtr identity = LoadLabServerIdentity(argv[1], key, why);
    if (identity == nullptr) {
        std::printf("identity: %s\n", why.c_str());
        return 1;
    }
    int listener = OpenSocket(SOCK_STREAM);
    SetIntOption(listener, SOL_SOCKET, SO_REUSEADDR, 1);
    if (!Bind(listener, IPv4Address(INADDR_ANY, kTcpPort)) || ::listen(listener, 16) != 0)
        return 1;
    std::printf("listening\n");
    // Redirected output is fully buffered, so without the flush a waiting reader would not see the
    // line.
    std::fflush(stdout);
    for (;;) {
        sockaddr_in from{};
        int fd = Accept(listener, from);
        if (fd < 0)
            continue;
        // fd is copied because the loop goes on to the next one; identity and key can be
        // references because main never leaves the loop. The handshake runs in the thread, so a
        // silent client does not block others from being accepted.
        std::thread([fd, &identity, &key] {
            auto peer = std::make_shared<Peer>();
            peer->fd = fd;
            std::string reason;
            LabHandshakeEnd end = AcceptLabChannel(fd, *identity, key, 5000, peer->channel, reason);
            std::printf("connection: %s\n", EndName(end));
            std::fflush(stdout);
            if (end == LabHandshakeEnd::Done)
                Serve(peer);
            // A reader elsewhere may still hold the peer: never a send to a
            // closed descriptor.
            std::lock_guard<std::mutex> lock(peer->sendMutex);
            peer->channel.reset();
            CloseSocket(fd);
            // From here a late Send returns early, even if the system has given the old number to
            // a new connection.
            peer->fd = -1;
        }).detach();
    }
}
