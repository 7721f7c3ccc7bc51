// SPDX-License-Identifier: GPL-3.0-or-later
// The relay hub driven by the messages of several sessions at once: joins,
// departures, every message type, video of every size class, senders that
// write their queues out, and a clock moved by hand. After every step the
// hub is held to its invariants and to a small model of who presents and
// which control messages each session is owed; each session's last
// PresenterInfo names the presenter of now, and the names a session keeps
// are clean and never change after its first hello.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "FuzzSupport.h"
#include "protocol/PeerNames.h"
#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"
#include "relay/RelayHub.h"

namespace {

constexpr size_t kMaxSessions = 8;
// Video bytes one input may make; beyond it packets shrink to their size
// class modulo 200. Enough to overflow the cache once and the queues often;
// more would make such inputs slow, as the instrumented payload vector
// spends a few nanoseconds on every byte it makes and frees.
constexpr size_t kVideoBudget = 56u << 20;
constexpr int64_t kStartNs = 10'000'000'000;  // the clock of a machine up for 10 s

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "hub: %s\n", what);
    std::abort();
}

void Expect(bool condition, const char* what) {
    if (!condition)
        Fail(what);
}

constexpr uint8_t Type(MessageType type) {
    return static_cast<uint8_t>(type);
}

struct ModelSession {
    std::shared_ptr<ClientSession> session;
    std::deque<uint8_t> owed;       // share-state messages not yet written out
    int keyframeRequests = 0;       // KeyframeRequests seen queued or written
    std::vector<uint8_t> lastNote;  // the last PresenterInfo written out
    bool introduced = false;        // its names, once set, stay
    PeerNames names;
};

struct Model {
    RelayHub hub;
    int64_t now = kStartNs;
    std::vector<ModelSession> sessions;  // in order of joining
    std::shared_ptr<ClientSession> presenter;
    int64_t lastForwardNs = 0;
    int peers = 0;
    size_t videoBytes = 0;

    Model() {
        hub.clock = [this] { return now; };
    }
    ~Model() {
        for (auto& s : sessions)
            CloseSession(*s.session);
    }
    void OweAll(uint8_t type, const std::shared_ptr<ClientSession>& except) {
        for (auto& s : sessions) {
            if (s.session != except)
                s.owed.push_back(type);
        }
    }
};

int CountQueued(ClientSession& session, uint8_t type) {
    std::lock_guard<std::mutex> lock(session.mutex);
    return static_cast<int>(
        std::count(session.controlQueue.begin(), session.controlQueue.end(), type));
}

void CheckSession(ModelSession& s, bool presenting) {
    ClientSession& session = *s.session;
    std::lock_guard<std::mutex> lock(session.mutex);
    uint64_t bytes = 0;
    for (const auto& payload : session.videoQueue) {
        Expect(payload != nullptr && payload->size() > kVideoHeaderSize,
               "a queued payload too short");
        bytes += payload->size();
    }
    Expect(bytes == session.queuedVideoBytes, "queued video bytes miscounted");
    Expect(bytes <= kVideoQueueByteLimit, "video queue above its byte limit");
    Expect(session.videoQueue.size() <= kVideoQueuePacketLimit,
           "video queue above its packet limit");
    Expect(!session.awaitingKeyframe || session.videoQueue.empty(),
           "video queued while waiting for a keyframe");
    Expect(!presenting || session.videoQueue.empty(), "the presenter is sent video");
}

// The PresenterInfo a session is owed now: the presenter's names and address.
std::vector<uint8_t> PresenterNow(Model& m) {
    if (!m.presenter)
        return {};
    return PackPresenterInfo({m.presenter->names, m.presenter->peer});
}

void CheckNames(Model& m, ModelSession& s) {
    ClientSession& session = *s.session;
    std::vector<uint8_t> last = s.lastNote;
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        for (const auto& [type, payload] : session.noteQueue) {
            Expect(type == Type(MessageType::PresenterInfo), "a note of another type");
            last.assign(payload->begin(), payload->end());
        }
    }
    Expect(last == PresenterNow(m), "a session's last PresenterInfo is not the presenter's");
    for (const std::string* name : {&session.names.machine, &session.names.user})
        Expect(*name == CleanPeerName(*name), "a kept name is not clean");
    if (s.introduced)
        Expect(session.names.machine == s.names.machine && session.names.user == s.names.user,
               "names changed after the first hello");
    if (session.introduced && !s.introduced) {
        s.introduced = true;
        s.names = session.names;
    }
}

void CheckHub(Model& m) {
    RelayHub& hub = m.hub;
    std::lock_guard<std::mutex> lock(hub.mutex);
    Expect(hub.presenter == m.presenter, "presenter differs from the model");
    Expect(hub.sessions.size() == m.sessions.size(), "session count differs");
    for (size_t i = 0; i < m.sessions.size(); ++i)
        Expect(hub.sessions[i] == m.sessions[i].session, "session order differs");
    uint64_t bytes = 0;
    for (size_t i = 0; i < hub.gopCache.size(); ++i) {
        const GopEntry& entry = hub.gopCache[i];
        Expect(entry.payload != nullptr, "empty cache entry");
        Expect(entry.keyframe == ((entry.payload->front() & 1) != 0), "cache flag differs");
        Expect(entry.keyframe == (i == 0), "the cache holds one keyframe, at its start");
        bytes += entry.payload->size();
    }
    Expect(bytes == hub.gopCacheBytes, "cache bytes miscounted");
    Expect(bytes <= kGopCacheByteLimit, "cache above its limit");
    Expect(hub.gopCacheValid == !hub.gopCache.empty(), "cache validity differs from its content");
    Expect(hub.presenter || hub.gopCache.empty(), "a cache without a share");
    for (auto& s : m.sessions)
        CheckSession(s, s.session == m.presenter);
}

void CheckAllNames(Model& m) {
    std::lock_guard<std::mutex> lock(m.hub.mutex);
    for (auto& s : m.sessions)
        CheckNames(m, s);
}

// Keyframe requests go to the presenter only, one per step at most, and never
// two within 500 ms.
void CheckKeyframeRequests(Model& m) {
    int added = 0;
    for (auto& s : m.sessions) {
        int queued = CountQueued(*s.session, Type(MessageType::KeyframeRequest));
        if (queued > s.keyframeRequests) {
            Expect(s.session == m.presenter, "a keyframe request to a non-presenter");
            added += queued - s.keyframeRequests;
        }
        s.keyframeRequests = queued;
    }
    Expect(added <= 1, "two keyframe requests in one step");
    if (added == 1) {
        Expect(m.now - m.lastForwardNs >= kKeyframeRequestIntervalNs,
               "keyframe requests less than 500 ms apart");
        m.lastForwardNs = m.now;
    }
}

// The sender thread's work: every queued message written, in order.
void Drain(ModelSession& s) {
    ClientSession& session = *s.session;
    std::lock_guard<std::mutex> lock(session.mutex);
    for (uint8_t type : session.controlQueue) {
        if (type == Type(MessageType::KeyframeRequest))
            continue;
        Expect(!s.owed.empty() && s.owed.front() == type, "a control message not owed");
        s.owed.pop_front();
    }
    Expect(s.owed.empty(), "an owed control message missing");
    session.controlQueue.clear();
    while (!session.videoQueue.empty()) {
        session.queuedVideoBytes -= session.videoQueue.front()->size();
        session.videoQueue.pop_front();
    }
    Expect(session.queuedVideoBytes == 0, "bytes left after the queue was written");
    s.keyframeRequests = 0;
    for (const auto& note : session.noteQueue)
        s.lastNote.assign(note.second->begin(), note.second->end());
    session.noteQueue.clear();
}

void Join(Model& m) {
    if (m.sessions.size() >= kMaxSessions)
        return;
    auto session = CreateSession(-1, "10.0.0." + std::to_string(++m.peers));
    RegisterSession(m.hub, session);
    ModelSession s{session, {}, 0, {}, false, {}};
    s.owed.push_back(Type(m.presenter ? MessageType::ShareActive : MessageType::ShareIdle));
    m.sessions.push_back(std::move(s));
}

// A connection's end, as the receiver thread runs it (without a socket).
void Leave(Model& m, size_t index) {
    auto session = m.sessions[index].session;
    m.sessions.erase(m.sessions.begin() + static_cast<ptrdiff_t>(index));
    CloseSession(*session);
    EndShare(m.hub, session);
    UnregisterSession(m.hub, session);
    if (m.presenter == session) {
        m.presenter.reset();
        m.OweAll(Type(MessageType::ShareIdle), nullptr);
    }
}

void Control(Model& m, size_t index, uint8_t type, Bytes payload) {
    auto sender = m.sessions[index].session;
    HandleMessage(m.hub, sender, type, PayloadBytes(payload.begin(), payload.end()));
    if (type == Type(MessageType::ShareRequest)) {
        if (!m.presenter) {
            m.presenter = sender;
            m.sessions[index].owed.push_back(Type(MessageType::ShareGranted));
            m.OweAll(Type(MessageType::ShareActive), sender);
        } else if (m.presenter != sender) {
            m.sessions[index].owed.push_back(Type(MessageType::ShareDenied));
        }
    } else if (type == Type(MessageType::ShareStop) && m.presenter == sender) {
        m.presenter.reset();
        m.OweAll(Type(MessageType::ShareIdle), nullptr);
    }
}

void Video(Model& m, size_t index, uint8_t flags, uint8_t sizeClass) {
    size_t size = VideoSizeOfClass(sizeClass);
    if (m.videoBytes + size > kVideoBudget)
        size = sizeClass % 200;
    m.videoBytes += size;
    PayloadBytes payload(size);
    if (!payload.empty())
        payload[0] = flags;
    HandleMessage(m.hub, m.sessions[index].session, Type(MessageType::VideoData),
                  std::move(payload));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetConsoleLogSinkForTesting([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Model m;
    while (input.remaining_bytes() > 0) {
        auto op = static_cast<HubOp>(input.ConsumeIntegral<uint8_t>() %
                                     static_cast<uint8_t>(HubOp::Count));
        if (op == HubOp::Join) {
            Join(m);
        } else if (op == HubOp::Advance) {
            m.now += int64_t{input.ConsumeIntegral<uint8_t>()} * 4'000'000;
        } else {
            size_t index = input.ConsumeIntegral<uint8_t>();
            if (m.sessions.empty())
                continue;
            index %= m.sessions.size();
            if (op == HubOp::Leave) {
                Leave(m, index);
            } else if (op == HubOp::Control) {
                uint8_t type = input.ConsumeIntegral<uint8_t>();
                if (type == Type(MessageType::VideoData))
                    type = Type(MessageType::ShareRequest) - 1;  // video has its own step
                Bytes payload = input.ConsumeBytes<uint8_t>(input.ConsumeIntegral<uint8_t>());
                Control(m, index, type, std::move(payload));
            } else if (op == HubOp::Video) {
                uint8_t flags = input.ConsumeIntegral<uint8_t>();
                Video(m, index, flags, input.ConsumeIntegral<uint8_t>());
            } else if (op == HubOp::Drain) {
                Drain(m.sessions[index]);
            }
        }
        CheckKeyframeRequests(m);
        CheckHub(m);
        CheckAllNames(m);
    }
    for (auto& s : m.sessions)
        Drain(s);
    return 0;
}
