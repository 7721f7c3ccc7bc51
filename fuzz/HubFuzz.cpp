// SPDX-License-Identifier: GPL-3.0-or-later
// The relay hub driven by the messages of several sessions at once: joins,
// departures, every message type, video of every size class, senders that
// write their queues out, and a clock moved by hand. After every step the
// hub is held to its invariants and to a small model of who presents and
// which control messages each session is owed; each session's last
// PresenterInfo names the presenter of now, and the names a session keeps
// are clean and never change after its first hello. The input's first byte
// picks the lab: open (every rule above) or locked with a teacher password
// and one of the three share policies; there only a logged-in teacher's
// commands change anything, a student never presents against the policy,
// login tries are counted per address and minute, and every teacher's last
// ClassRoster lists the sessions as they are.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "protocol/PeerNames.h"
#include "protocol/Protocol.h"
#include "protocol/TeacherMessages.h"
#include "relay/ConsoleLog.h"
#include "relay/LimitNotice.h"
#include "relay/RelayHub.h"
#include "relay/TeacherHub.h"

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
    bool teacher = false;
    std::vector<uint8_t> lastRoster;  // the last ClassRoster written out
    LoginTries tries;                 // its address's (one session per address)
};

struct Model {
    RelayHub hub;
    int64_t now = kStartNs;
    std::vector<ModelSession> sessions;  // in order of joining
    std::shared_ptr<ClientSession> presenter;
    int64_t lastForwardNs = 0;
    int peers = 0;
    size_t videoBytes = 0;
    bool locked = false;  // a locked lab with a teacher password
    bool forced = false;

    explicit Model(uint8_t lab) {
        hub.clock = [this] { return now; };
        locked = lab % 4 != 0;
        hub.teacher.offered = locked;
        hub.teacher.policy = static_cast<SharePolicy>(lab % 4 == 0 ? 0 : lab % 4 - 1);
        // A line no password matches, checked at once (a real one takes
        // 600,000 rounds): every try is wrong, the Teacher step logs in.
        hub.teacher.passwordLine = "pbkdf2-sha256$1$x$y";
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
            if (type != Type(MessageType::PresenterInfo)) {
                Expect(m.locked && type >= Type(MessageType::TeacherState) &&
                           type <= Type(MessageType::ViewerRule) &&
                           type != Type(MessageType::TeacherCommand),
                       "a note of another type");
                Expect(type != Type(MessageType::ClassRoster) || s.teacher,
                       "a roster to a session not logged in");
                continue;
            }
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
void Drain(ModelSession& s, bool locked) {
    ClientSession& session = *s.session;
    std::lock_guard<std::mutex> lock(session.mutex);
    for (uint8_t type : session.controlQueue) {
        if (type == Type(MessageType::KeyframeRequest) || locked)
            continue;
        Expect(!s.owed.empty() && s.owed.front() == type, "a control message not owed");
        s.owed.pop_front();
    }
    Expect(locked || s.owed.empty(), "an owed control message missing");
    s.owed.clear();
    session.controlQueue.clear();
    while (!session.videoQueue.empty()) {
        session.queuedVideoBytes -= session.videoQueue.front()->size();
        session.videoQueue.pop_front();
    }
    Expect(session.queuedVideoBytes == 0, "bytes left after the queue was written");
    s.keyframeRequests = 0;
    for (const auto& note : session.noteQueue) {
        if (note.first == Type(MessageType::PresenterInfo))
            s.lastNote.assign(note.second->begin(), note.second->end());
        if (note.first == Type(MessageType::ClassRoster))
            s.lastRoster.assign(note.second->begin(), note.second->end());
    }
    session.noteQueue.clear();
}

void Join(Model& m) {
    if (m.sessions.size() >= kMaxSessions)
        return;
    auto session = CreateSession(-1, "10.0.0." + std::to_string(++m.peers));
    session->locked = m.locked;  // as if through the lab's channel
    RegisterSession(m.hub, session);
    ModelSession s{session, {}, 0, {}, false, {}, false, {}, {}};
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

// What a teacher's command could change: who presents, the full-screen
// rule, each session's teacher flags and how much it has queued.
struct TeacherSnapshot {
    std::shared_ptr<ClientSession> presenter;
    bool forced = false;
    std::vector<std::vector<size_t>> sessions;
    bool operator==(const TeacherSnapshot&) const = default;
};

TeacherSnapshot Snap(Model& m) {
    std::lock_guard<std::mutex> lock(m.hub.mutex);
    TeacherSnapshot snap{m.hub.presenter, m.hub.teacher.forced, {}};
    for (auto& s : m.sessions) {
        ClientSession& session = *s.session;
        std::lock_guard<std::mutex> queues(session.mutex);
        snap.sessions.push_back({session.asking, session.invited, session.teacher,
                                 session.controlQueue.size(), session.noteQueue.size()});
    }
    return snap;
}

// The newest queued note of type, or empty.
std::vector<uint8_t> NewestNote(ClientSession& session, MessageType type) {
    std::lock_guard<std::mutex> lock(session.mutex);
    for (auto it = session.noteQueue.rbegin(); it != session.noteQueue.rend(); ++it) {
        if (it->first == Type(type))
            return std::vector<uint8_t>(it->second->begin(), it->second->end());
    }
    return {};
}

// The hub's answer to a login try: 3 for the first five of a minute, then 4.
void CheckTry(Model& m, ModelSession& s) {
    LoginTries& tries = s.tries;
    if (tries.count > 0 && m.now - tries.startNs >= kLimitNoticeIntervalNs)
        tries = LoginTries{};
    if (tries.count == 0)
        tries.startNs = m.now;
    const bool allowed = tries.count < kTeacherTriesPerMinute;
    if (allowed)
        ++tries.count;
    const auto state = NewestNote(*s.session, MessageType::TeacherState);
    TeacherStateInfo info;
    Expect(UnpackTeacherState(state.data(), state.size(), info), "no state after a try");
    const auto want = allowed ? TeacherStateCode::WrongPassword : TeacherStateCode::TooManyTries;
    Expect(info.state == static_cast<uint8_t>(want), "a try answered against the limit");
}

// A locked lab's message, held to the teacher's rules.
void ControlLocked(Model& m, size_t index, uint8_t type, const Bytes& payload) {
    ModelSession& s = m.sessions[index];
    auto sender = s.session;
    const TeacherSnapshot before = Snap(m);
    const bool invited = before.sessions[index][1] != 0;
    HandleMessage(m.hub, sender, type, PayloadBytes(payload.begin(), payload.end()));
    const TeacherSnapshot after = Snap(m);
    if (type == Type(MessageType::TeacherCommand)) {
        TeacherCommandInfo command;
        if (!s.teacher) {
            Expect(before == after, "a command without a login changed something");
        } else if (UnpackTeacherCommand(payload.data(), payload.size(), command)) {
            if (command.command == static_cast<uint8_t>(TeacherCommandCode::FullScreen))
                m.forced = true;
            if (command.command == static_cast<uint8_t>(TeacherCommandCode::Release))
                m.forced = false;
        }
    } else if (type == Type(MessageType::ShareRequest) && !s.teacher && after.presenter == sender &&
               before.presenter != sender) {
        Expect(invited || (m.hub.teacher.policy == SharePolicy::Anyone && !before.presenter),
               "a student presents against the policy");
    } else if (type == Type(MessageType::TeacherLogin) && !s.teacher) {
        std::string password;
        if (UnpackTeacherLogin(payload.data(), payload.size(), password)) {
            CheckTry(m, s);
        } else {
            Expect(before == after, "a broken login was answered");
        }
    }
}

// A login that succeeded (the password check itself is the real server
// tests' part: 600,000 rounds are too slow for fuzzing).
void TeacherIn(Model& m, size_t index) {
    ModelSession& s = m.sessions[index];
    if (!m.locked || s.teacher)
        return;
    std::lock_guard<std::mutex> lock(m.hub.mutex);
    LogInTeacher(m.hub, s.session);
    s.teacher = true;
}

// The roster as it should be now: every session, in order of joining.
std::vector<uint8_t> RosterNow(const RelayHub& hub) {
    std::vector<RosterEntry> roster;
    for (const auto& session : hub.sessions) {
        const uint8_t flags = (session == hub.presenter ? kRosterPresenting : 0) |
                              (session->asking ? kRosterAsking : 0) |
                              (session->teacher ? kRosterTeacher : 0);
        roster.push_back(
            {session->id, flags, session->names.user, session->names.machine, session->peer});
    }
    return PackClassRoster(roster);
}

void CheckTeacher(Model& m) {
    std::vector<uint8_t> roster;
    {
        std::lock_guard<std::mutex> lock(m.hub.mutex);
        m.presenter = m.locked ? m.hub.presenter : m.presenter;
        Expect(m.hub.teacher.forced == m.forced, "the full-screen rule moved by itself");
        for (auto& s : m.sessions)
            Expect(s.session->teacher == s.teacher, "a teacher without a login");
        roster = RosterNow(m.hub);
    }
    for (auto& s : m.sessions) {
        if (!s.teacher)
            continue;
        std::vector<uint8_t> last = NewestNote(*s.session, MessageType::ClassRoster);
        if (last.empty())
            last = s.lastRoster;
        Expect(last == roster, "a teacher's last roster is not the class of now");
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
    Model m(input.ConsumeIntegral<uint8_t>());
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
                if (m.locked) {
                    ControlLocked(m, index, type, payload);
                } else {
                    Control(m, index, type, std::move(payload));
                }
            } else if (op == HubOp::Video) {
                uint8_t flags = input.ConsumeIntegral<uint8_t>();
                Video(m, index, flags, input.ConsumeIntegral<uint8_t>());
            } else if (op == HubOp::Drain) {
                Drain(m.sessions[index], m.locked);
            } else if (op == HubOp::Teacher) {
                TeacherIn(m, index);
            }
        }
        CheckTeacher(m);
        CheckKeyframeRequests(m);
        CheckHub(m);
        CheckAllNames(m);
    }
    for (auto& s : m.sessions)
        Drain(s, m.locked);
    return 0;
}
