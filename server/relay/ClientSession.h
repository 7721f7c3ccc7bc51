// SPDX-License-Identifier: GPL-3.0-or-later
// One accepted connection: its outgoing queues and the thread that writes them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lab/Link.h"
#include "lab/SecureChannel.h"
#include "protocol/PayloadBytes.h"
#include "protocol/PeerNames.h"
#include "relay/MulticastStream.h"

// One VideoData payload as it arrived from the presenter, video header
// included; shared read-only by the GOP cache and every viewer's queue.
using SharedPayload = std::shared_ptr<const PayloadBytes>;

constexpr uint64_t kVideoQueueByteLimit = 0xC00000;  // may be reached; one byte more resets
constexpr size_t kVideoQueuePacketLimit = 150;       // may be reached; one more resets

struct ClientSession {
    int socket = -1;   // read only by the receiver thread, written only by the sender thread
    std::string peer;  // dotted IPv4 address, for console lines
    // A locked lab's channel over socket, set before the threads start; null
    // for the open lab. Used by both threads, freed with the session.
    SecureChannelPtr channel;
    bool locked = false;  // came through a lab's channel (set with it, kept after it goes)
    std::atomic<bool> alive{true};  // set to false only under mutex; never true again
    // Who the client says it is (its first ClientHello); under the hub mutex.
    PeerNames names;
    bool introduced = false;
    // The teacher's side, under the hub mutex: the number the teacher's
    // roster and commands name it by (from 1, never reused in a run), whether
    // it logged in as the teacher, whether its ShareRequest waits for the
    // teacher's answer, whether the teacher invited it to present.
    uint32_t id = 0;
    bool teacher = false;
    bool asking = false;
    bool invited = false;
    bool browser = false;  // a browser page's session (set before it registers)
    // The viewer takes the video from the multicast group and is sent no
    // VideoData (its MulticastState); under the hub mutex, like its share
    // of retransmissions.
    bool multicastReceiving = false;
    // Offered the group at this time and not yet answered: no TCP video
    // until the answer, or until the wait is over (-1: none pending).
    int64_t multicastOfferedNs = -1;
    RetransmitBudget retransmitBudget;

    std::mutex mutex;  // guards everything below
    std::condition_variable wakeup;
    std::deque<uint8_t> controlQueue;
    // Messages with a payload of their own (who is presenting, codes and the
    // like): after the control messages, before queued video.
    std::deque<std::pair<uint8_t, SharedPayload>> noteQueue;
    std::deque<SharedPayload> videoQueue;
    uint64_t queuedVideoBytes = 0;
    bool awaitingKeyframe = true;

    // How the sender thread writes one message (a control type with no
    // payload, a note or VideoData with one); false when the connection broke.
    // Empty means the stream protocol on socket. Set before the sender starts.
    std::function<bool(uint8_t type, const SharedPayload& payload)> writeMessage;
};

std::shared_ptr<ClientSession> CreateSession(int socket, std::string peer,
                                             SecureChannelPtr channel = nullptr);

// How the session's messages travel: the socket, through its channel if any.
inline Link SessionLink(const ClientSession& session) {
    return Link(session.socket, session.channel.get());
}

// Queues a control message (sent with an empty payload). ShareIdle and
// ShareActive first throw away queued video: what was queued belongs to a
// share that has ended or to a viewer that must restart at a keyframe.
void EnqueueControl(ClientSession& session, uint8_t type);

// Queues a message with a payload of its own; payload may be empty.
void EnqueueNote(ClientSession& session, uint8_t type, std::vector<uint8_t> payload);

// The same for a note of which only the newest matters: one of its type
// still waiting is replaced, so a stalled reader holds at most one.
void EnqueueLatestNote(ClientSession& session, uint8_t type, std::vector<uint8_t> payload);

// Queues a video payload. True when the queue overflowed and was reset; the
// viewer then waits for a keyframe and the caller should ask for one.
bool EnqueueVideo(ClientSession& session, const SharedPayload& payload, bool keyframe);

// Throws away queued video and lets the next keyframe through first.
void RestartVideoAtKeyframe(ClientSession& session);

// Marks the session closed and shuts the socket down so that a blocked
// receive or send returns (through the channel too). Harmless to repeat. The socket is not closed.
void CloseSession(ClientSession& session);

// Writes queued messages until the session closes or a write fails; control
// messages always go before queued video.
void SenderThread(std::shared_ptr<ClientSession> session);
