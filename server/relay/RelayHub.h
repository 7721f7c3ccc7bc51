// SPDX-License-Identifier: GPL-3.0-or-later
// The relay's shared state: who is connected, who presents, the packets
// since the last keyframe, and the keyframe request limit. Its code runs on
// the receiver thread of each connection, always under the hub mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/TeacherMessages.h"
#include "relay/ClientSession.h"
#include "relay/LimitNotice.h"
#include "relay/MulticastStream.h"

constexpr uint64_t kGopCacheByteLimit = 0x3000000;  // may be reached; more drops the cache
constexpr int64_t kKeyframeRequestIntervalNs = 500'000'000;
// How long a viewer offered the group is sent no TCP video while it joins:
// the group's first keyframe reaches it well within this.
constexpr int64_t kMulticastAnswerWaitNs = 1'000'000'000;

struct GopEntry {
    SharedPayload payload;
    bool keyframe = false;
};

// Teacher logins from one address within the minute that began at startNs.
struct LoginTries {
    int64_t startNs = 0;
    int count = 0;
};

constexpr int kTeacherTriesPerMinute = 5;

// The teacher's part of the hub (TeacherHub.h), set at start.
struct TeacherRules {
    // A locked lab with a teacher password: logins are offered on its
    // connections and the policy holds. Otherwise anyone presents, first come.
    bool offered = false;
    std::string passwordLine;  // the password file's line
    SharePolicy policy = SharePolicy::Anyone;
    bool forced = false;  // every viewer held in full screen
    uint32_t lastSessionId = 0;
    std::map<std::string, LoginTries> tries;  // by address
};

struct RelayHub {
    std::mutex mutex;  // guards every field; taken before any session mutex
    std::vector<std::shared_ptr<ClientSession>> sessions;  // in order of joining
    std::shared_ptr<ClientSession> presenter;
    std::deque<GopEntry> gopCache;
    uint64_t gopCacheBytes = 0;
    bool gopCacheValid = false;
    int64_t lastKeyframeRequestNs = 0;  // kept across shares
    // The monotonic clock in nanoseconds; tests put a clock of their own here.
    std::function<int64_t()> clock;
    // Console lines about limits, by the same clock; they take no hub mutex.
    LimitNotices notices;
    // A locked lab's browser viewing code: the code now, or a new one when
    // renew. Set by the browser viewers of a locked lab (under the mutex),
    // empty in an open lab, which sends no code. Called with the mutex held.
    std::function<std::string(bool renew)> viewCode;
    TeacherRules teacher;
    // The room's multicast stream; off unless the server was asked for it.
    MulticastStream multicast;
};

// The hub's clock: its own when a test gave one, else the monotonic clock.
int64_t HubNow(const RelayHub& hub);

// The process-wide hub the server program uses.
RelayHub& ServerHub();

// Hub mutex held. Forwards a KeyframeRequest to the presenter unless one was
// forwarded less than 500 ms ago; a dropped request is not retried.
void RequestKeyframe(RelayHub& hub);

// Takes the hub mutex. Ends the share when this session presents.
void EndShare(RelayHub& hub, const std::shared_ptr<ClientSession>& session);

// Hub mutex held. Ends the current share, if any: everyone goes idle.
void EndCurrentShare(RelayHub& hub);

// Hub mutex held. Makes sender the presenter (nobody presents now).
void GrantShare(RelayHub& hub, const std::shared_ptr<ClientSession>& sender);

// Takes the hub mutex. Greets the new session (ShareIdle, or ShareActive and
// the cached packets or a keyframe request) and registers it, in one hold so
// no live packet can slip in between the replay and the live stream. A cache
// too large for the session's queue is not replayed; a keyframe is asked for.
void RegisterSession(RelayHub& hub, const std::shared_ptr<ClientSession>& session);

// Takes the hub mutex. Removes the session from the list, keeping the order.
void UnregisterSession(RelayHub& hub, const std::shared_ptr<ClientSession>& session);

// Acts on one message received from the sender; the payload may be taken.
void HandleMessage(RelayHub& hub, const std::shared_ptr<ClientSession>& sender, uint8_t type,
                   PayloadBytes&& payload);

// Takes the hub mutex. While a share lasts, the multicast group hears its
// sign of life; the server calls this every kSignOfLifeIntervalNs.
void KeepMulticastAlive(RelayHub& hub);

// The thread body of one connection: starts its sender thread, registers,
// reads until the connection ends (a message stalled halfway for 60 s by the
// hub's clock ends it too), then ends the session and closes the socket.
// Returns only when the connection is over.
void ReceiverThread(std::shared_ptr<ClientSession> session, RelayHub& hub);
