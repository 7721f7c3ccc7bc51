// SPDX-License-Identifier: GPL-3.0-or-later
// The hub's decisions, driven message by message on sessions without a
// connection, so every queue can be inspected directly.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "TestSockets.h"
#include "protocol/PeerNames.h"
#include "relay/RelayHub.h"

namespace {

// Takes the control messages out of the queue, so each call returns only what arrived since the
// previous one. The tests lean on this: comparing with an empty Types{} proves that nothing new
// was queued. The whole read and clear runs under the session's mutex, so a caller must not
// already hold that lock.
std::vector<uint8_t> Controls(ClientSession& session) {
    std::lock_guard<std::mutex> lock(session.mutex);
    std::vector<uint8_t> types(session.controlQueue.begin(), session.controlQueue.end());
    session.controlQueue.clear();
    return types;
}

// Unlike Controls this leaves the queue as it was, so a second call reports the same packets again
// plus any newer ones. It also takes the session's mutex itself.
std::vector<uint32_t> QueuedSequences(ClientSession& session) {
    std::lock_guard<std::mutex> lock(session.mutex);
    std::vector<uint32_t> result;
    for (const auto& payload : session.videoQueue)
        result.push_back(VideoSequence(*payload));
    return result;
}

using Types = std::vector<uint8_t>;
// A control queue holds bare type bytes, so these constants can be compared directly with what
// Controls returns.
const uint8_t kIdle = T(MessageType::ShareIdle);
const uint8_t kActive = T(MessageType::ShareActive);
const uint8_t kGranted = T(MessageType::ShareGranted);
const uint8_t kDenied = T(MessageType::ShareDenied);
const uint8_t kKeyReq = T(MessageType::KeyframeRequest);

// GoogleTest builds a new fixture for each TEST_F, so no session, cached packet or clock reading
// carries over between tests. The hub is declared last and is therefore destroyed before the clock
// installed in it and before the console capture.
struct HubLogic : ::testing::Test {
    ConsoleCapture console;
    ManualClock clock;
    RelayHub hub;

    HubLogic() { clock.Install(hub); }

    // The socket value -1 stands for no connection, so whatever the hub sends stays in the
    // session's queues. Registering already queues messages: the share state as a control and a
    // PresenterInfo note.
    std::shared_ptr<ClientSession> Join(const std::string& peer) {
        auto session = CreateSession(-1, peer);
        RegisterSession(hub, session);
        return session;
    }
    // Feeds one message straight into the hub on the calling thread, so its effects can be checked
    // as soon as this returns.
    void Send(const std::shared_ptr<ClientSession>& from, MessageType type,
              std::vector<uint8_t> payload = {}) {
        HandleMessage(hub, from, T(type), PayloadBytes(payload.begin(), payload.end()));
    }
    // The body size excludes the header. A test that needs an exact packet size has to subtract
    // kVideoHeaderSize first.
    void Video(const std::shared_ptr<ClientSession>& from, bool keyframe, uint32_t sequence,
               size_t body = 64) {
        Send(from, MessageType::VideoData, VideoPayload(keyframe, sequence, body));
    }
    // Makes a the presenter and clears everybody's control queues.
    void StartShare(const std::vector<std::shared_ptr<ClientSession>>& all) {
        // The first session in the list becomes the presenter, so the list must not be empty and
        // its order matters. Only control queues are cleared afterwards; PresenterInfo notes stay
        // queued.
        Send(all.front(), MessageType::ShareRequest);
        for (const auto& s : all)
            Controls(*s);
    }
};

TEST_F(HubLogic, ShareStatesGrantDenyAndSilence) {
    auto a = Join("10.0.0.1");
    auto b = Join("10.0.0.2");
    auto c = Join("10.0.0.3");
    for (auto& s : {a, b, c})
        EXPECT_EQ(Controls(*s), Types{kIdle});

    Send(b, MessageType::ShareRequest, {1, 2, 3});  // a payload on it changes nothing
    EXPECT_EQ(Controls(*b), Types{kGranted});
    EXPECT_EQ(Controls(*a), Types{kActive});
    EXPECT_EQ(Controls(*c), Types{kActive});
    EXPECT_EQ(hub.presenter, b);

    // Three messages that must not change the share are sent before anything is checked. The
    // queues were emptied just above, so each answer below can only come from these.
    Send(c, MessageType::ShareRequest);
    Send(b, MessageType::ShareRequest);
    Send(a, MessageType::ShareStop);
    EXPECT_EQ(Controls(*c), Types{kDenied});
    EXPECT_EQ(Controls(*b), Types{}) << "the presenter's own request gets no answer";
    EXPECT_EQ(Controls(*a), Types{}) << "a viewer's stop has no effect";
    EXPECT_EQ(hub.presenter, b);

    Send(b, MessageType::ShareStop);
    for (auto& s : {a, b, c})
        EXPECT_EQ(Controls(*s), Types{kIdle});
    EXPECT_EQ(hub.presenter, nullptr);

    // Comparing the whole list also proves that the denied request and the viewer's stop print
    // nothing.
    auto lines = console.Lines();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[공유 시작] 발표자: 10.0.0.2\n",
                         "[공유 종료] 발표자(10.0.0.2) 공유 해제 -> 전체 대기 전환\n"}));
}

TEST_F(HubLogic, OneBufferIsSharedByCacheAndEveryViewer) {
    auto p = Join("10.0.0.1");
    auto v1 = Join("10.0.0.2");
    auto v2 = Join("10.0.0.3");
    StartShare({p, v1, v2});
    Video(p, true, 1);
    ASSERT_EQ(hub.gopCache.size(), 1u);
    // Kept only to compare addresses. Equal pointers show that the packet was not copied per
    // viewer, which equal contents could not show.
    const auto* buffer = hub.gopCache.front().payload.get();
    for (auto& v : {v1, v2}) {
        std::lock_guard<std::mutex> lock(v->mutex);
        ASSERT_EQ(v->videoQueue.size(), 1u);
        EXPECT_EQ(v->videoQueue.front().get(), buffer);
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    EXPECT_TRUE(p->videoQueue.empty()) << "the presenter gets no echo";
}

TEST_F(HubLogic, WhatIsRelayedAndCached) {
    auto p = Join("10.0.0.1");
    auto v = Join("10.0.0.2");
    StartShare({p, v});
    {
        // The braces release the mutex before the sends below, which have to queue into this same
        // session.
        std::lock_guard<std::mutex> lock(v->mutex);
        v->awaitingKeyframe = false;  // so gate drops do not hide what the hub relays
    }
    Video(p, false, 1);  // before any keyframe: relayed, not cached
    EXPECT_FALSE(hub.gopCacheValid);
    EXPECT_TRUE(hub.gopCache.empty());
    Send(p, MessageType::VideoData, {1, 0, 0, 0, 0});      // 5 bytes: no picture
    Send(p, MessageType::VideoData, {1, 0, 0, 0, 0, 42});  // 6 bytes: a picture
    Video(v, true, 99);                                    // from a viewer: dropped
    Video(p, false, 3);
    Video(p, true, 4);
    Video(p, false, 5);
    Video(p, true | 0xFE, 6);  // only bit 0 counts as the keyframe flag

    std::vector<uint32_t> sequences = QueuedSequences(*v);
    // Six remain of the eight sent: the 5-byte payload and the viewer's packet 99 are missing.
    // This is an ASSERT because the indexing below would read out of range on a shorter list.
    ASSERT_EQ(sequences.size(), 6u);
    EXPECT_EQ(sequences[0], 1u);
    {
        // Locked only after QueuedSequences has returned, since that function takes the same
        // non-recursive mutex. The second entry is recognised by its size, 6 bytes, rather than by
        // a sequence number.
        std::lock_guard<std::mutex> lock(v->mutex);
        EXPECT_EQ(v->videoQueue[1]->size(), 6u);
    }
    EXPECT_EQ(std::vector<uint32_t>(sequences.begin() + 2, sequences.end()),
              (std::vector<uint32_t>{3, 4, 5, 6}));
    ASSERT_TRUE(hub.gopCacheValid);
    ASSERT_EQ(hub.gopCache.size(), 1u) << "a keyframe starts the cache afresh";
    EXPECT_EQ(VideoSequence(*hub.gopCache.front().payload), 6u);
}

// Fills the cache to exactly its limit, then pushes it over, and checks what a joiner gets in both
// states.
TEST_F(HubLogic, CacheByteLimitEdge) {
    auto p = Join("10.0.0.1");
    StartShare({p});
    const size_t keyframe = 30 * 1024 * 1024;
    // The header counts towards the cache size, so it is taken off both bodies. The packets are
    // then 30 MiB and 18 MiB in total, which add up to the 48 MiB limit.
    Video(p, true, 1, keyframe - kVideoHeaderSize);
    Video(p, false, 2, kGopCacheByteLimit - keyframe - kVideoHeaderSize);
    EXPECT_EQ(hub.gopCacheBytes, kGopCacheByteLimit);
    EXPECT_TRUE(hub.gopCacheValid) << "exactly the limit is kept";

    ASSERT_EQ(hub.gopCache.size(), 2u);
    auto atLimit = Join("10.0.0.2");
    EXPECT_TRUE(QueuedSequences(*atLimit).empty()) << "48 MiB cannot fit a viewer's queue";
    EXPECT_EQ(Controls(*p), Types{kKeyReq});
    UnregisterSession(hub, atLimit);
    // Moves past the 500 ms request limit. Otherwise the request made for the next joiner would be
    // dropped and the check on it below would fail.
    clock.AdvanceMs(1000);

    // The smallest payload that still counts as a picture. Its first byte is 0, so it is no
    // keyframe and adds to the full cache instead of restarting it.
    Send(p, MessageType::VideoData, {0, 0, 0, 0, 0, 1});
    EXPECT_FALSE(hub.gopCacheValid) << "one byte over empties it";
    EXPECT_TRUE(hub.gopCache.empty());
    EXPECT_EQ(hub.gopCacheBytes, 0u);
    Video(p, false, 4);
    EXPECT_TRUE(hub.gopCache.empty()) << "stays empty until the next keyframe";

    auto late = Join("10.0.0.3");
    EXPECT_EQ(Controls(*late), Types{kActive});
    EXPECT_TRUE(QueuedSequences(*late).empty());
    EXPECT_EQ(Controls(*p), Types{kKeyReq});

    // A keyframe both makes the cache valid again and opens the gate of the late viewer, whose
    // queue then starts with this packet.
    Video(p, true, 5);
    EXPECT_TRUE(hub.gopCacheValid);
    EXPECT_EQ(QueuedSequences(*late), (std::vector<uint32_t>{5}));
}

// Pins the edge of the request limit to the nanosecond: 499'999'999 ns after the last forwarded
// request is dropped, 500'000'000 ns is forwarded. Each case gets its own hub, so no earlier
// request can affect it.
TEST_F(HubLogic, KeyframeRequestLimitEdges) {
    struct Case {
        int64_t afterNs;
        bool forwarded;
    };
    const Case cases[] = {
        {0, false},          {499'000'000, false},  {499'999'999, false},
        {500'000'000, true}, {3'000'000'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterNs);
        RelayHub local;
        // Starting at 50 s keeps the first request far more than 500 ms away from the initial
        // lastKeyframeRequestNs of 0.
        int64_t now = 50'000'000'000;
        // Captured by reference, so adding to now below moves the hub's time as well.
        local.clock = [&now] { return now; };
        auto p = CreateSession(-1, "10.0.0.1");
        auto v = CreateSession(-1, "10.0.0.2");
        RegisterSession(local, p);
        RegisterSession(local, v);
        HandleMessage(local, p, T(MessageType::ShareRequest), {});
        Controls(*p);
        HandleMessage(local, v, kKeyReq, {});
        ASSERT_EQ(Controls(*p), Types{kKeyReq}) << "first request after start goes through";
        now += c.afterNs;
        HandleMessage(local, v, kKeyReq, {});
        EXPECT_EQ(Controls(*p), c.forwarded ? Types{kKeyReq} : Types{});
        // After 500'000'000 ns the stored time moves from 50 s to 50.5 s. After 499'999'999 ns it
        // stays at 50 s, so a viewer that keeps asking cannot push the next allowed request
        // further away.
        EXPECT_EQ(local.lastKeyframeRequestNs, c.forwarded ? now : now - c.afterNs)
            << "a dropped request does not move the window";
    }
}

TEST_F(HubLogic, RequestsFromThePresenterOrWithoutOneAreIgnored) {
    auto p = Join("10.0.0.1");
    auto v = Join("10.0.0.2");
    Send(v, MessageType::KeyframeRequest);  // nobody presents
    EXPECT_EQ(hub.lastKeyframeRequestNs, 0);
    StartShare({p, v});
    Send(p, MessageType::KeyframeRequest);
    EXPECT_EQ(Controls(*p), Types{});
    // The clock has not moved since the two ignored requests. That this one goes through shows
    // that neither of them used up the limit.
    Send(v, MessageType::KeyframeRequest);
    EXPECT_EQ(Controls(*p), Types{kKeyReq});
}

// The time of the last forwarded request belongs to the hub, not to a share. With the request to
// the first presenter at 0 ms, one at 100 ms is dropped although the presenter is new, and one at
// 500 ms goes through.
TEST_F(HubLogic, LimitCarriesOverToTheNextShare) {
    auto a = Join("10.0.0.1");
    auto b = Join("10.0.0.2");
    auto c = Join("10.0.0.3");
    StartShare({a, b, c});
    Send(c, MessageType::KeyframeRequest);
    EXPECT_EQ(Controls(*a), Types{kKeyReq});
    Send(a, MessageType::ShareStop);
    clock.AdvanceMs(100);
    Send(b, MessageType::ShareRequest);
    Controls(*b);
    Send(c, MessageType::KeyframeRequest);
    EXPECT_EQ(Controls(*b), Types{}) << "within 500 ms of the last forwarded request";
    clock.AdvanceMs(400);
    Send(c, MessageType::KeyframeRequest);
    EXPECT_EQ(Controls(*b), Types{kKeyReq});
}

// A replay that cannot fit the joiner's queue (161 packets here) is not
// sent; the joiner gets the share state and the presenter a keyframe request.
TEST_F(HubLogic, OverflowAndAnOversizedReplayBothAskForAKeyframe) {
    auto p = Join("10.0.0.1");
    auto v = Join("10.0.0.2");
    StartShare({p, v});
    Video(p, true, 0);
    // Together with keyframe 0 this makes 161 packets. The clock stands still meanwhile, so the
    // viewer's overflow can lead to one request at most.
    for (uint32_t i = 1; i <= 160; ++i)
        Video(p, false, i);
    EXPECT_TRUE(hub.gopCacheValid);
    EXPECT_EQ(hub.gopCache.size(), 161u);
    EXPECT_EQ(Controls(*p), Types{kKeyReq}) << "the viewer's overflow at packet 151";

    // Lets the limit from the overflow request run out, so that the request made for the joiner
    // becomes visible.
    clock.AdvanceMs(1000);
    auto late = Join("10.0.0.3");
    EXPECT_EQ(Controls(*late), Types{kActive});
    EXPECT_TRUE(QueuedSequences(*late).empty()) << "161 packets cannot fit its queue";
    {
        std::lock_guard<std::mutex> lock(late->mutex);
        EXPECT_TRUE(late->awaitingKeyframe);
    }
    EXPECT_EQ(Controls(*p), Types{kKeyReq}) << "asked on the joiner's behalf";
    auto second = Join("10.0.0.4");
    EXPECT_EQ(Controls(*p), Types{}) << "still at most one request per 500 ms";
    UnregisterSession(hub, second);

    // The joiner still waits for a keyframe, so this packet passes it by. It could not be decoded
    // without the pictures before it.
    Video(p, false, 161);
    EXPECT_TRUE(QueuedSequences(*late).empty());
    Video(p, true, 162);
    EXPECT_EQ(QueuedSequences(*late), (std::vector<uint32_t>{162}));
}

TEST_F(HubLogic, ShareStartAndEndResetTheCache) {
    auto a = Join("10.0.0.1");
    auto b = Join("10.0.0.2");
    StartShare({a, b});
    Video(a, true, 1);
    Video(a, false, 2);
    Send(a, MessageType::ShareStop);
    EXPECT_FALSE(hub.gopCacheValid);
    EXPECT_TRUE(hub.gopCache.empty());
    EXPECT_TRUE(QueuedSequences(*b).empty()) << "ShareIdle throws the old share's video away";
    Send(b, MessageType::ShareRequest);
    EXPECT_FALSE(hub.gopCacheValid);
    // The sender is checked before the cache is touched. Even a keyframe, which would otherwise
    // start a new cache, leaves it empty here.
    Video(a, true, 3);  // a is no longer the presenter
    EXPECT_TRUE(hub.gopCache.empty());
}

TEST_F(HubLogic, RemovalKeepsTheOrderOfTheRest) {
    auto a = Join("10.0.0.1");
    auto b = Join("10.0.0.2");
    auto c = Join("10.0.0.3");
    UnregisterSession(hub, b);
    // Removing a session that is already gone must do nothing, and in particular must not take out
    // a neighbour.
    UnregisterSession(hub, b);
    EXPECT_EQ(hub.sessions, (std::vector<std::shared_ptr<ClientSession>>{a, c}));
}

}  // namespace

namespace {

// The PresenterInfo notes queued for a session, decoded, and cleared:
// "" for nobody, else the label the windows show.
std::vector<std::string> PresenterNotes(ClientSession& session) {
    // Notes of other types are skipped but still thrown away by the clear at the end, so a test
    // cannot look for them after this call.
    std::lock_guard<std::mutex> lock(session.mutex);
    std::vector<std::string> notes;
    for (const auto& [type, payload] : session.noteQueue) {
        if (type != T(MessageType::PresenterInfo))
            continue;
        PresenterNames presenter;
        bool present = false;
        // A payload that cannot be unpacked becomes a text that no test expects, so it shows up as
        // a failed comparison instead of being passed over.
        if (!UnpackPresenterInfo(payload->data(), payload->size(), presenter, present))
            notes.push_back("<broken>");
        else
            notes.push_back(present ? PeerLabel(presenter.names, presenter.address) : "");
    }
    session.noteQueue.clear();
    return notes;
}

using Notes = std::vector<std::string>;

TEST_F(HubLogic, WhoPresentsIsToldOnEveryChangeAndToEveryJoiner) {
    auto a = Join("10.0.0.1"), b = Join("10.0.0.2");
    EXPECT_EQ(PresenterNotes(*a), Notes{""}) << "a joiner is told nobody presents";
    // The names are stored while nobody presents and are used once this session starts to share.
    // The label puts the second name first and the first one in brackets.
    Send(a, MessageType::ClientHello, PackClientHello({"PC-01", "김선생"}));
    EXPECT_EQ(console.CountOf("[이름] 10.0.0.1 - 김선생 (PC-01)\n"), 1);
    EXPECT_EQ(PresenterNotes(*b), Notes{""}) << "a viewer's hello changes nobody's window";

    Send(a, MessageType::ShareRequest);
    EXPECT_EQ(PresenterNotes(*a), Notes{"김선생 (PC-01)"});
    EXPECT_EQ(PresenterNotes(*b), Notes{"김선생 (PC-01)"});
    auto late = Join("10.0.0.3");
    EXPECT_EQ(Controls(*late), Types{kActive});
    EXPECT_EQ(PresenterNotes(*late), Notes{"김선생 (PC-01)"});

    Send(a, MessageType::ShareStop);
    for (const auto& s : {a, b, late})
        EXPECT_EQ(PresenterNotes(*s), Notes{""});

    // A presenter that names itself only after the share began (or never)
    // is shown by its address until then.
    Send(b, MessageType::ShareRequest);
    EXPECT_EQ(PresenterNotes(*a), Notes{"10.0.0.2"});
    // A hello from the current presenter sends everyone's label out anew. With the second name
    // empty, the label is the first name alone, without brackets.
    Send(b, MessageType::ClientHello, PackClientHello({"PC-02", ""}));
    EXPECT_EQ(PresenterNotes(*a), Notes{"PC-02"});
    EXPECT_EQ(console.CountOf("[이름] 10.0.0.2 - PC-02\n"), 1);
}

TEST_F(HubLogic, OnlyTheFirstWellFormedHelloCounts) {
    auto a = Join("10.0.0.1");
    // Sharing first makes an accepted hello visible, because the presenter's names then go out as
    // a new note. The note from the start itself is cleared on the next line.
    Send(a, MessageType::ShareRequest);
    PresenterNotes(*a);
    Send(a, MessageType::ClientHello, {0, 1, 'x', 1, 'y'});  // version 0: passed by
    // Announces a name of 70 bytes with nothing behind it. Neither this nor the hello before it
    // uses up the session's one hello, since the proper one below is still accepted.
    Send(a, MessageType::ClientHello, {1, 70});              // broken: passed by
    EXPECT_EQ(PresenterNotes(*a), Notes{});
    Send(a, MessageType::ClientHello, PackClientHello({"PC-01", "김선생"}));
    for (int i = 0; i < 100; ++i)
        Send(a, MessageType::ClientHello, PackClientHello({"PC-66", "다른 사람"}));
    EXPECT_EQ(PresenterNotes(*a), Notes{"김선생 (PC-01)"});
    int named = 0;
    // rfind with position 0 matches only at the start of the line, and the bool result adds 1 for
    // each such line.
    for (const auto& line : console.Lines())
        named += line.rfind("[이름]", 0) == 0;
    EXPECT_EQ(named, 1) << "a client cannot fill the console with hellos";
    // A hello without names prints nothing.
    auto b = Join("10.0.0.2");
    Send(b, MessageType::ClientHello, PackClientHello({"", ""}));
    EXPECT_EQ(console.CountOf("[이름] 10.0.0.2 - \n"), 0);
}

// A presenter that starts and stops in a loop leaves a viewer that reads
// nothing one PresenterInfo, the newest, however long the loop runs.
TEST_F(HubLogic, AStalledViewerHoldsOnlyTheNewestPresenterInfo) {
    auto a = Join("10.0.0.1"), stalled = Join("10.0.0.2");
    for (int i = 0; i < 10000; ++i) {
        Send(a, MessageType::ShareRequest);
        Send(a, MessageType::ShareStop);
    }
    // Ends on a start, so the newest note carries a label while the one before it said nobody.
    // Keeping an older note, or more than one, would fail the comparison. The label is the address
    // because this presenter never sent a hello.
    Send(a, MessageType::ShareRequest);
    EXPECT_EQ(PresenterNotes(*stalled), Notes{"10.0.0.1"});
}

}  // namespace
