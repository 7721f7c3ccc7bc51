// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/RelayHub.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "net/Sockets.h"
#include "protocol/FrameIO.h"
#include "protocol/MulticastMessages.h"
#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"
#include "relay/LimitNotice.h"
#include "relay/MonotonicClock.h"
#include "relay/PresenterNotes.h"
#include "relay/StreamOpening.h"
#include "relay/TeacherHub.h"

namespace {

constexpr uint8_t Type(MessageType type) {
    return static_cast<uint8_t>(type);
}

// Caller holds hub.mutex. Pass valid as true only when a keyframe is about to become the first
// entry.
void ClearGopCache(RelayHub& hub, bool valid) {
    hub.gopCache.clear();
    hub.gopCacheBytes = 0;
    hub.gopCacheValid = valid;
}

// Hub mutex held. The browsers' code of a locked lab to the presenter.
void SendViewCode(RelayHub& hub, ClientSession& presenter, bool renew) {
    if (!hub.viewCode)
        return;
    std::string code = hub.viewCode(renew);
    if (code.empty())
        return;  // the generator failed at start: there is no code to show
    EnqueueNote(presenter, Type(MessageType::ViewCode),
                std::vector<uint8_t>(code.begin(), code.end()));
}

// Only the presenter may ask, and it is sent the new code; pages that came
// in with the old one keep watching.
void HandleViewCodeRenew(RelayHub& hub, const std::shared_ptr<ClientSession>& sender) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (hub.presenter == sender)
        SendViewCode(hub, *sender, true);
}

// A replay that cannot fit a fresh viewer's queue would only overflow it
// and leave the viewer waiting for the next natural keyframe.
bool ReplayFits(const RelayHub& hub) {
    // Uses the same bounds as EnqueueVideo: 150 cached packets still fit, 151 do not.
    return hub.gopCache.size() <= kVideoQueuePacketLimit &&
           hub.gopCacheBytes <= kVideoQueueByteLimit;
}

// Hub mutex held. The share's stream to a viewer, which until it says it
// receives the group's keyframe is sent the video over TCP.
void OfferMulticast(RelayHub& hub, ClientSession& session) {
    session.multicastReceiving = false;
    session.multicastOfferedNs = -1;
    session.retransmitBudget = RetransmitBudget{};
    // In a locked lab the offer carries the share's group key: it goes
    // only inside the TLS channel of a connection that passed the gate.
    if (MulticastUsable(hub.multicast)) {
        EnqueueNote(session, Type(MessageType::MulticastOffer),
                    PackMulticastOffer(CurrentOffer(hub.multicast)));
        if (!session.browser)
            session.multicastOfferedNs = HubNow(hub);
    }
}

// Hub mutex held. The viewer's TCP video from the last keyframe on, or
// from the next one (asked for) when the cache cannot give it.
void StartTcpVideo(RelayHub& hub, ClientSession& session) {
    if (hub.gopCacheValid && ReplayFits(hub)) {
        for (const auto& entry : hub.gopCache)
            EnqueueVideo(session, entry.payload, entry.keyframe);
    } else {
        RestartVideoAtKeyframe(session);
        RequestKeyframe(hub);
    }
}

// Hub mutex held. Viewers that did not answer the offer in time (an older
// client, one whose group never arrives) take the TCP video now.
void EndExpiredOfferWaits(RelayHub& hub) {
    const int64_t now = HubNow(hub);
    for (const auto& session : hub.sessions) {
        if (session->multicastOfferedNs >= 0 &&
            now - session->multicastOfferedNs >= kMulticastAnswerWaitNs) {
            session->multicastOfferedNs = -1;
            StartTcpVideo(hub, *session);
        }
    }
}

void HandleMulticastState(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                          const PayloadBytes& payload) {
    bool receiving = false;
    MulticastWhy why{};
    if (!UnpackMulticastState(payload.data(), payload.size(), receiving, why))
        return;
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (!hub.multicast.enabled || !hub.presenter || hub.presenter == sender)
        return;
    // Not on the group (yet) while waiting for the answer: the TCP video
    // now, from the picture group so far, rather than at the wait's end.
    if (!receiving && !sender->multicastReceiving && sender->multicastOfferedNs >= 0) {
        sender->multicastOfferedNs = -1;
        StartTcpVideo(hub, *sender);
        return;
    }
    if (sender->multicastReceiving == receiving)
        return;
    sender->multicastReceiving = receiving;
    sender->multicastOfferedNs = -1;
    ConsoleLog("[멀티캐스트] " + sender->peer +
               (receiving ? " 그룹에서 받음 / receives the group\n"
                          : " TCP 로 받음 / back on TCP (" + std::to_string(int(why)) + ")\n"));
    // Video queued for TCP is what the group brings as well; back on TCP
    // the video starts again at the next keyframe, asked for now.
    RestartVideoAtKeyframe(*sender);
    if (!receiving)
        RequestKeyframe(hub);
}

void HandleNack(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                const PayloadBytes& payload) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (!hub.presenter || hub.presenter == sender)
        return;
    for (const auto& packet : AnswerViewerNack(hub.multicast, sender->retransmitBudget,
                                               payload.data(), payload.size(), HubNow(hub)))
        EnqueueNote(*sender, Type(MessageType::Retransmission),
                    PackVersioned(packet.data(), packet.size()));
}

void HandleShareRequest(RelayHub& hub, const std::shared_ptr<ClientSession>& sender) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (hub.presenter == sender)
        return;
    if (DecideByTeacherRules(hub, sender))
        return;
    if (hub.presenter) {
        EnqueueControl(*sender, Type(MessageType::ShareDenied));
        return;
    }
    GrantShare(hub, sender);
}

}  // namespace

void GrantShare(RelayHub& hub, const std::shared_ptr<ClientSession>& sender) {
    hub.presenter = sender;
    ClearGopCache(hub, false);
    if (hub.multicast.enabled)
        BeginMulticastShare(hub.multicast, HubNow(hub));
    ConsoleLog("[공유 시작] 발표자: " + sender->peer + "\n");
    EnqueueControl(*sender, Type(MessageType::ShareGranted));
    SendViewCode(hub, *sender, false);
    for (const auto& session : hub.sessions) {
        if (session != sender) {
            EnqueueControl(*session, Type(MessageType::ShareActive));
            OfferMulticast(hub, *session);
        }
    }
    NotePresenterToAll(hub);
    NoteRosterToTeachers(hub);
}

namespace {

void HandleVideoData(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                     PayloadBytes&& bytes) {
    if (bytes.size() <= kVideoHeaderSize)
        return;
    bool keyframe = (bytes[0] & 1) != 0;
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (hub.presenter != sender)
        return;
    // Viewers whose wait for an answer is over take the picture group so
    // far, before a keyframe here could end it: a viewer whose offer came
    // late misses nothing a TCP viewer got.
    EndExpiredOfferWaits(hub);
    const int64_t now = HubNow(hub);
    auto payload = std::make_shared<const PayloadBytes>(std::move(bytes));
    if (keyframe)
        ClearGopCache(hub, true);
    if (hub.gopCacheValid) {
        hub.gopCache.push_back(GopEntry{payload, keyframe});
        hub.gopCacheBytes += payload->size();
        if (hub.gopCacheBytes > kGopCacheByteLimit)
            ClearGopCache(hub, false);
    }
    SendToGroup(hub.multicast, payload->data(), payload->size(), now);
    bool overflow = false;
    for (const auto& session : hub.sessions) {
        if (session != sender && !session->multicastReceiving && session->multicastOfferedNs < 0 &&
            EnqueueVideo(*session, payload, keyframe))
            overflow = true;
    }
    if (overflow)
        RequestKeyframe(hub);
}

void HandleKeyframeRequest(RelayHub& hub, const std::shared_ptr<ClientSession>& sender) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    // A request from the presenter itself is ignored, since it is the source of the keyframes.
    if (hub.presenter != sender)
        RequestKeyframe(hub);
}

// The end of a connection, whatever ended it. The sender thread is joined
// before the socket is closed so that no write ever runs on a closed socket.
void EndConnection(RelayHub& hub, const std::shared_ptr<ClientSession>& session,
                   std::thread& sender) {
    CloseSession(*session);
    EndShare(hub, session);
    UnregisterSession(hub, session);
    if (sender.joinable())
        sender.join();
    // The channel's goodbye goes to this socket, never to a later one that
    // took its number.
    session->channel.reset();
    CloseSocket(session->socket);
    ConsoleLog("[종료] " + session->peer + "\n");
}

bool IsPresenter(RelayHub& hub, const std::shared_ptr<ClientSession>& session) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    return hub.presenter == session;
}

// The limit behind a read that ended the connection, if one was.
bool LimitBehind(FrameReadEnd end, LimitKind& kind) {
    switch (end) {
        case FrameReadEnd::Stalled:
            kind = LimitKind::StalledMessage;
            return true;
        case FrameReadEnd::OverBudget:
            kind = LimitKind::PayloadBudget;
            return true;
        case FrameReadEnd::TooSlow:
            kind = LimitKind::SlowMessage;
            return true;
        default:
            return false;
    }
}

// Whether the first byte the peer sends begins a TLS handshake: a locked
// lab's client at an open server. Waits for that byte as the first message
// would be waited for (for ever; CloseSession's shutdown ends the wait), and
// leaves it for the frame reader.
bool OpensWithTls(int fd) {
    for (;;) {
        if (!WaitReadable(fd, -1))
            return false;
        uint8_t byte = 0;
        long n = PeekQueued(fd, &byte, 1);
        if (n != kRecvWouldBlock)
            return n == 1 && ClassifyOpening(&byte, 1) == StreamOpening::TlsHandshake;
    }
}

// Reads messages until the connection ends; a stalled or trickling message,
// or one the payload budget could not hold, is noted on the console. Only
// this thread makes its session the presenter or ends that, so whether it
// presents holds for the whole message it is asked for: the presenter's
// messages never wait for budget that other connections hold.
void ReadUntilEnd(RelayHub& hub, const std::shared_ptr<ClientSession>& session) {
    if (!session->channel && OpensWithTls(session->socket)) {
        NoteLimit(hub.notices, LimitKind::LabOnOpen, session->peer,
                  LimitNoticeText(LimitKind::LabOnOpen, session->peer), HubNow(hub));
        return;
    }
    FrameReadOptions options;
    options.peer = session->peer;
    options.clock = hub.clock;
    options.minBytesPerSecond = kSlowMessageBytesPerSecond;
    options.bookAtOnce = [&hub, &session] { return IsPresenter(hub, session); };
    while (session->alive) {
        uint8_t type = 0;
        PayloadBytes payload;
        FrameReadEnd end = ReadFrameWith(SessionLink(*session), options, type, payload);
        if (end == FrameReadEnd::Message) {
            HandleMessage(hub, session, type, std::move(payload));
            continue;
        }
        LimitKind kind{};
        if (LimitBehind(end, kind)) {
            NoteLimit(hub.notices, kind, session->peer, LimitNoticeText(kind, session->peer),
                      HubNow(hub));
        }
        return;
    }
}

}  // namespace

int64_t HubNow(const RelayHub& hub) {
    // A clock set in the hub replaces the system's, which also lets time be controlled from
    // outside.
    return hub.clock ? hub.clock() : MonotonicNs();
}

RelayHub& ServerHub() {
    static RelayHub hub;
    return hub;
}

// Caller holds hub.mutex, which guards the presenter and the time of the last request.
void RequestKeyframe(RelayHub& hub) {
    if (!hub.presenter)
        return;
    int64_t now = HubNow(hub);
    // A request inside the interval is dropped, not postponed; the keyframe already asked for
    // serves the viewers who wait.
    if (now - hub.lastKeyframeRequestNs < kKeyframeRequestIntervalNs)
        return;
    hub.lastKeyframeRequestNs = now;
    EnqueueControl(*hub.presenter, Type(MessageType::KeyframeRequest));
}

void EndShare(RelayHub& hub, const std::shared_ptr<ClientSession>& session) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (hub.presenter == session) {
        EndCurrentShare(hub);
    } else if (session->asking) {
        session->asking = false;  // a request still waiting is taken back
        NoteRosterToTeachers(hub);
    }
}

void EndCurrentShare(RelayHub& hub) {
    if (!hub.presenter)
        return;
    ConsoleLog("[공유 종료] 발표자(" + hub.presenter->peer + ") 공유 해제 -> 전체 대기 전환\n");
    hub.presenter.reset();
    ClearGopCache(hub, false);
    for (const auto& other : hub.sessions) {
        other->multicastReceiving = false;
        EnqueueControl(*other, Type(MessageType::ShareIdle));
    }
    NotePresenterToAll(hub);
    NoteRosterToTeachers(hub);
}

void RegisterSession(RelayHub& hub, const std::shared_ptr<ClientSession>& session) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (hub.presenter) {
        EnqueueControl(*session, Type(MessageType::ShareActive));
        OfferMulticast(hub, *session);
        if (session->multicastOfferedNs < 0)
            StartTcpVideo(hub, *session);
    } else {
        EnqueueControl(*session, Type(MessageType::ShareIdle));
    }
    NotePresenter(hub, *session);
    session->id = ++hub.teacher.lastSessionId;
    GreetTeacherSide(hub, *session);
    hub.sessions.push_back(session);
    NoteRosterToTeachers(hub);
}

void UnregisterSession(RelayHub& hub, const std::shared_ptr<ClientSession>& session) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    auto it = std::find(hub.sessions.begin(), hub.sessions.end(), session);
    if (it != hub.sessions.end())
        hub.sessions.erase(it);
    ForgetTeacherSide(hub, *session);
}

void HandleMessage(RelayHub& hub, const std::shared_ptr<ClientSession>& sender, uint8_t type,
                   PayloadBytes&& payload) {
    switch (type) {
        case Type(MessageType::ShareRequest):
            HandleShareRequest(hub, sender);
            break;
        case Type(MessageType::ShareStop):
            EndShare(hub, sender);
            break;
        case Type(MessageType::VideoData):
            HandleVideoData(hub, sender, std::move(payload));
            break;
        case Type(MessageType::KeyframeRequest):
            HandleKeyframeRequest(hub, sender);
            break;
        case Type(MessageType::ViewCodeRenew):
            HandleViewCodeRenew(hub, sender);
            break;
        case Type(MessageType::ClientHello):
            HandleClientHello(hub, sender, payload);
            break;
        case Type(MessageType::TeacherLogin):
            HandleTeacherLogin(hub, sender, payload);
            break;
        case Type(MessageType::TeacherCommand):
            HandleTeacherCommand(hub, sender, payload);
            break;
        case Type(MessageType::MulticastState):
            HandleMulticastState(hub, sender, payload);
            break;
        case Type(MessageType::Nack):
            HandleNack(hub, sender, payload);
            break;
        default:
            break;
    }
}

void KeepMulticastAlive(RelayHub& hub) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (hub.multicast.enabled && hub.presenter) {
        SendSignOfLife(hub.multicast);
        // On a still screen no picture comes to end the waits.
        EndExpiredOfferWaits(hub);
    }
}

void ReceiverThread(std::shared_ptr<ClientSession> session, RelayHub& hub) {
    ConsoleLog("[접속] " + session->peer + "\n");
    std::thread sender;
    try {
        sender = std::thread(SenderThread, session);
    } catch (const std::system_error&) {
        // Out of threads: this client cannot be served, the others can.
        EndConnection(hub, session, sender);
        return;
    }
    // Registration queues the first state message, and the sender thread is already running to
    // write it.
    RegisterSession(hub, session);
    ReadUntilEnd(hub, session);
    EndConnection(hub, session, sender);
}
