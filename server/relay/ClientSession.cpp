// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ClientSession.h"

#include <algorithm>

#include "net/Sockets.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

// The caller must hold session.mutex. Queue and byte count are reset together because the sender
// subtracts each payload's size from the count. Only this session's references go; other holders
// keep their payloads.
void DiscardVideo(ClientSession& session) {
    session.videoQueue.clear();
    session.queuedVideoBytes = 0;
}

}  // namespace

std::shared_ptr<ClientSession> CreateSession(int socket, std::string peer,
                                             SecureChannelPtr channel) {
    auto session = std::make_shared<ClientSession>();
    session->socket = socket;
    session->peer = std::move(peer);
    // Must come before the move in the next line, which leaves channel null.
    session->locked = channel != nullptr;
    session->channel = std::move(channel);
    return session;
}

void EnqueueControl(ClientSession& session, uint8_t type) {
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        if (!session.alive)
            return;
        if (type == static_cast<uint8_t>(MessageType::ShareIdle) ||
            type == static_cast<uint8_t>(MessageType::ShareActive)) {
            DiscardVideo(session);
            // ShareActive makes the viewer wait for a keyframe, ShareIdle ends such a wait. Other
            // control types leave the video state alone.
            session.awaitingKeyframe = type == static_cast<uint8_t>(MessageType::ShareActive);
        }
        session.controlQueue.push_back(type);
    }
    session.wakeup.notify_one();
}

void EnqueueNote(ClientSession& session, uint8_t type, std::vector<uint8_t> payload) {
    // Copied before the lock is taken, so a large payload does not hold up the sender.
    auto bytes = std::make_shared<PayloadBytes>(payload.begin(), payload.end());
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        if (!session.alive)
            return;
        session.noteQueue.emplace_back(type, std::move(bytes));
    }
    session.wakeup.notify_one();
}

void EnqueueLatestNote(ClientSession& session, uint8_t type, std::vector<uint8_t> payload) {
    auto bytes = std::make_shared<PayloadBytes>(payload.begin(), payload.end());
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        if (!session.alive)
            return;
        auto waiting = std::find_if(session.noteQueue.begin(), session.noteQueue.end(),
                                    [type](const auto& note) { return note.first == type; });
        if (waiting != session.noteQueue.end())
            session.noteQueue.erase(waiting);
        // The replacement joins at the back, so it loses the old note's place among other types. A
        // note the sender has already taken out is still sent.
        session.noteQueue.emplace_back(type, std::move(bytes));
    }
    session.wakeup.notify_one();
}

bool EnqueueVideo(ClientSession& session, const SharedPayload& payload, bool keyframe) {
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        if (!session.alive)
            return false;
        if (session.awaitingKeyframe) {
            // False here means dropped, not queued: without its keyframe the picture could not be
            // decoded.
            if (!keyframe)
                return false;
            session.awaitingKeyframe = false;
            DiscardVideo(session);
        }
        session.videoQueue.push_back(payload);
        session.queuedVideoBytes += payload->size();
        // Tested after adding, so the payload that crosses a limit is thrown away with the rest,
        // even a keyframe: 150 packets stay, the 151st empties the queue. Until the next keyframe
        // further packets return false above, so one overflow is reported once.
        if (session.queuedVideoBytes > kVideoQueueByteLimit ||
            session.videoQueue.size() > kVideoQueuePacketLimit) {
            DiscardVideo(session);
            session.awaitingKeyframe = true;
            overflow = true;
        }
    }
    session.wakeup.notify_one();
    return overflow;
}

void RestartVideoAtKeyframe(ClientSession& session) {
    std::lock_guard<std::mutex> lock(session.mutex);
    DiscardVideo(session);
    session.awaitingKeyframe = true;
}

void CloseSession(ClientSession& session) {
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        // Changed under the mutex so that the sender cannot find alive still true, miss the
        // notification below and then sleep for good.
        session.alive = false;
    }
    // Reaches a sender blocked in a write, which the condition variable alone would not wake.
    ShutdownSocket(session.socket);
    session.wakeup.notify_all();
}

// Holding the shared_ptr by value keeps the session in memory until this thread has ended.
void SenderThread(std::shared_ptr<ClientSession> session) {
    while (session->alive) {
        bool isControl = false;
        uint8_t type = 0;
        SharedPayload payload;
        {
            std::unique_lock<std::mutex> lock(session->mutex);
            session->wakeup.wait(lock, [&] {
                return !session->alive ||
                       !(session->controlQueue.empty() && session->noteQueue.empty() &&
                         session->videoQueue.empty());
            });
            // Closing wins over waiting messages: whatever is still queued is not sent.
            if (!session->alive)
                break;
            // One message is taken per round, so the priority is decided afresh each time: a
            // control message queued during a video write goes out before the remaining video.
            if (!session->controlQueue.empty()) {
                isControl = true;
                type = session->controlQueue.front();
                session->controlQueue.pop_front();
            } else if (!session->noteQueue.empty()) {
                type = session->noteQueue.front().first;
                payload = std::move(session->noteQueue.front().second);
                session->noteQueue.pop_front();
            } else {
                type = static_cast<uint8_t>(MessageType::VideoData);
                payload = std::move(session->videoQueue.front());
                session->videoQueue.pop_front();
                session->queuedVideoBytes -= payload->size();
            }
        }
        // The lock is released by now, so a slow peer does not block the threads that queue. For a
        // control message payload is null, and writeMessage has to cope with that.
        bool written = session->writeMessage ? session->writeMessage(type, payload)
                       : isControl           ? WriteFrame(SessionLink(*session), type, nullptr, 0)
                                   : WriteFrame(SessionLink(*session), type, payload->data(),
                                                static_cast<uint32_t>(payload->size()));
        if (!written) {
            // Closing here also shuts the socket down, so a receive blocked on it returns.
            CloseSession(*session);
            break;
        }
    }
}
