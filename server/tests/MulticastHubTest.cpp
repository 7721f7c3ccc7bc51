// SPDX-License-Identifier: GPL-3.0-or-later
// The multicast stream's messages and the hub's part in it, driven message
// by message on sessions without a connection: who is offered the group,
// who is sent TCP video, and how NACKs are answered.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "TestSockets.h"
#include "protocol/MulticastMessages.h"
#include "relay/RelayHub.h"
#include "rtp/Nack.h"

namespace {

struct Note {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

std::vector<Note> TakeNotes(ClientSession& session, MessageType type) {
    std::lock_guard<std::mutex> lock(session.mutex);
    std::vector<Note> notes;
    for (const auto& [t, payload] : session.noteQueue)
        if (t == T(type))
            notes.push_back({t, std::vector<uint8_t>(payload->begin(), payload->end())});
    session.noteQueue.clear();
    return notes;
}

size_t QueuedVideo(ClientSession& session) {
    std::lock_guard<std::mutex> lock(session.mutex);
    return session.videoQueue.size();
}

bool HasControl(ClientSession& session, MessageType type) {
    std::lock_guard<std::mutex> lock(session.mutex);
    for (uint8_t t : session.controlQueue)
        if (t == T(type))
            return true;
    return false;
}

// An H.264-looking unit: a start code and a NAL unit of the size asked.
std::vector<uint8_t> Unit(bool keyframe, size_t size) {
    std::vector<uint8_t> payload(kVideoHeaderSize);
    PackVideoHeader(VideoHeader{static_cast<uint8_t>(keyframe ? 1 : 0), 320, 240}, payload.data());
    const uint8_t start[] = {0, 0, 0, 1, static_cast<uint8_t>(keyframe ? 0x65 : 0x41)};
    payload.insert(payload.end(), start, start + sizeof(start));
    payload.resize(kVideoHeaderSize + size, 0x5A);
    return payload;
}

struct MulticastHub : ::testing::Test {
    ConsoleCapture console;
    ManualClock clock;
    RelayHub hub;

    MulticastHub() {
        clock.Install(hub);
        // No socket: the sends fail (one console line), the history is kept.
        hub.multicast.enabled = true;
        hub.multicast.group = 0xEFD60001;
        hub.multicast.port = 9524;
    }
    std::shared_ptr<ClientSession> Join(const std::string& peer) {
        auto session = CreateSession(-1, peer);
        RegisterSession(hub, session);
        return session;
    }
    void Send(const std::shared_ptr<ClientSession>& from, MessageType type,
              std::vector<uint8_t> payload = {}) {
        HandleMessage(hub, from, T(type), PayloadBytes(payload.begin(), payload.end()));
    }
    void State(const std::shared_ptr<ClientSession>& from, bool receiving) {
        Send(from, MessageType::MulticastState,
             PackMulticastState(receiving,
                                receiving ? MulticastWhy::Receiving : MulticastWhy::StreamStopped));
    }
};

TEST_F(MulticastHub, EveryViewerAndJoinerIsOfferedTheSharesStream) {
    auto presenter = Join("10.0.0.1");
    auto viewer = Join("10.0.0.2");
    Send(presenter, MessageType::ShareRequest);
    auto offers = TakeNotes(*viewer, MessageType::MulticastOffer);
    ASSERT_EQ(offers.size(), 1u);
    MulticastOffer offer;
    ASSERT_TRUE(UnpackMulticastOffer(offers[0].payload.data(), offers[0].payload.size(), offer));
    EXPECT_EQ(offer.group, 0xEFD60001u);
    EXPECT_EQ(offer.port, 9524);
    EXPECT_EQ(offer.fecColumns, 10);
    EXPECT_EQ(offer.fecRows, 10);
    EXPECT_TRUE(offer.key.empty());
    EXPECT_TRUE(TakeNotes(*presenter, MessageType::MulticastOffer).empty());

    auto joiner = Join("10.0.0.3");
    auto joined = TakeNotes(*joiner, MessageType::MulticastOffer);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].payload, offers[0].payload);

    // A joiner after some pictures is told where the next one starts: the
    // 3000-byte keyframe went in three packets, the 800-byte picture in one.
    Send(presenter, MessageType::VideoData, Unit(true, 3000));
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    auto late = Join("10.0.0.4");
    auto lateOffers = TakeNotes(*late, MessageType::MulticastOffer);
    ASSERT_EQ(lateOffers.size(), 1u);
    MulticastOffer lateOffer;
    ASSERT_TRUE(UnpackMulticastOffer(lateOffers[0].payload.data(), lateOffers[0].payload.size(),
                                     lateOffer));
    EXPECT_EQ(lateOffer.ssrc, offer.ssrc);
    EXPECT_EQ(static_cast<uint16_t>(lateOffer.nextSequence - offer.nextSequence), 4);

    // The next share is another stream: a new SSRC.
    Send(presenter, MessageType::ShareStop);
    Send(presenter, MessageType::ShareRequest);
    auto next = TakeNotes(*viewer, MessageType::MulticastOffer);
    ASSERT_EQ(next.size(), 1u);
    MulticastOffer second;
    ASSERT_TRUE(UnpackMulticastOffer(next[0].payload.data(), next[0].payload.size(), second));
    EXPECT_NE(second.ssrc, offer.ssrc);
}

TEST_F(MulticastHub, ALockedLabsOfferCarriesANewGroupKeyForEveryShare) {
    hub.multicast.locked = true;
    auto presenter = Join("10.0.0.1");
    auto viewer = Join("10.0.0.2");
    std::vector<std::vector<uint8_t>> keys;
    for (int share = 0; share < 2; ++share) {
        Send(presenter, MessageType::ShareRequest);
        auto offers = TakeNotes(*viewer, MessageType::MulticastOffer);
        ASSERT_EQ(offers.size(), 1u);
        MulticastOffer offer;
        ASSERT_TRUE(
            UnpackMulticastOffer(offers[0].payload.data(), offers[0].payload.size(), offer));
        EXPECT_EQ(offer.key.size(), kGroupKeyBytes);
        keys.push_back(offer.key);
        Send(presenter, MessageType::ShareStop);
    }
    EXPECT_NE(keys[0], keys[1]) << "an old share's key opens nothing of the new one";
}

TEST_F(MulticastHub, AViewerOnTheGroupGetsNoTcpVideoUntilItFallsBack) {
    auto presenter = Join("10.0.0.1");
    auto onGroup = Join("10.0.0.2");
    auto onTcp = Join("10.0.0.3");
    Send(presenter, MessageType::ShareRequest);
    clock.now += kMulticastAnswerWaitNs;
    Send(presenter, MessageType::VideoData, Unit(true, 3000));
    EXPECT_EQ(QueuedVideo(*onGroup), 1u);

    State(onGroup, true);
    EXPECT_EQ(QueuedVideo(*onGroup), 0u) << "what the group brings too is not sent";
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    EXPECT_EQ(QueuedVideo(*onGroup), 0u) << "nothing after it said it receives the group";
    EXPECT_EQ(QueuedVideo(*onTcp), 3u);

    // Back on TCP: a keyframe is asked for, and the video resumes at one.
    clock.now += kKeyframeRequestIntervalNs;
    {
        std::lock_guard<std::mutex> lock(presenter->mutex);
        presenter->controlQueue.clear();
    }
    State(onGroup, false);
    EXPECT_TRUE(HasControl(*presenter, MessageType::KeyframeRequest));
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    EXPECT_EQ(QueuedVideo(*onGroup), 0u) << "the TCP video starts again at a keyframe";
    Send(presenter, MessageType::VideoData, Unit(true, 3000));
    EXPECT_EQ(QueuedVideo(*onGroup), 1u);

    // The presenter's own state changes nothing; a malformed state neither.
    State(presenter, true);
    Send(onTcp, MessageType::MulticastState, {1, 7, 0});
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    EXPECT_EQ(QueuedVideo(*onTcp), 6u);
}

// A room of viewers that all start on TCP would send the stream once per
// viewer until each found the group: the TCP video waits for the answer to
// the offer, for a while, and then starts from the picture group's keyframe.
TEST_F(MulticastHub, TcpVideoWaitsForTheAnswerToTheOfferThenStartsAtTheKeyframe) {
    auto presenter = Join("10.0.0.1");
    auto answers = Join("10.0.0.2");
    auto silent = Join("10.0.0.3");
    auto page = CreateSession(-1, "10.0.0.4");
    page->browser = true;  // a browser page takes no group
    RegisterSession(hub, page);
    Send(presenter, MessageType::ShareRequest);
    Send(presenter, MessageType::VideoData, Unit(true, 3000));
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    EXPECT_EQ(QueuedVideo(*answers), 0u);
    EXPECT_EQ(QueuedVideo(*silent), 0u);
    EXPECT_EQ(QueuedVideo(*page), 2u);
    State(answers, true);
    clock.now += kMulticastAnswerWaitNs;
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    EXPECT_EQ(QueuedVideo(*answers), 0u);
    EXPECT_EQ(QueuedVideo(*silent), 3u) << "no answer in time: the whole picture group";
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    EXPECT_EQ(QueuedVideo(*silent), 4u);

    // A joiner during the share waits the same way; one that goes back to
    // TCP starts at the next keyframe, asked for.
    auto joiner = Join("10.0.0.5");
    EXPECT_EQ(QueuedVideo(*joiner), 0u);
    clock.now += kMulticastAnswerWaitNs;
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    EXPECT_EQ(QueuedVideo(*joiner), 5u);
    State(answers, false);
    Send(presenter, MessageType::VideoData, Unit(true, 3000));
    EXPECT_EQ(QueuedVideo(*answers), 1u);

    // A wait that ends at a keyframe: the picture group before it, then
    // the keyframe.
    auto late = Join("10.0.0.6");
    Send(presenter, MessageType::VideoData, Unit(false, 800));
    clock.now += kMulticastAnswerWaitNs;
    Send(presenter, MessageType::VideoData, Unit(true, 3000));
    EXPECT_EQ(QueuedVideo(*late), 3u);

    // A viewer that the group reached after the keyframe says so: the
    // picture group so far at once, over TCP.
    auto behind = Join("10.0.0.8");
    EXPECT_EQ(QueuedVideo(*behind), 0u);
    Send(behind, MessageType::MulticastState,
         PackMulticastState(false, MulticastWhy::NoKeyframeYet));
    EXPECT_EQ(QueuedVideo(*behind), 1u);

    // On a still screen no picture ends a wait: the server's tick does.
    auto still = Join("10.0.0.7");
    clock.now += kMulticastAnswerWaitNs - 1;
    KeepMulticastAlive(hub);
    EXPECT_EQ(QueuedVideo(*still), 0u);
    clock.now += 1;
    KeepMulticastAlive(hub);
    EXPECT_EQ(QueuedVideo(*still), 1u) << "the last keyframe without a new picture";
}

TEST_F(MulticastHub, NacksAreAnsweredOverTheViewersConnectionWithinItsOwnBudget) {
    auto presenter = Join("10.0.0.1");
    auto greedy = Join("10.0.0.2");
    auto modest = Join("10.0.0.3");
    Send(presenter, MessageType::ShareRequest);
    TakeNotes(*greedy, MessageType::MulticastOffer);
    TakeNotes(*modest, MessageType::MulticastOffer);
    // 200 units of one full packet each: 200 packets in the history.
    const uint16_t first = hub.multicast.rtp.nextSequence;
    for (int i = 0; i < 200; ++i)
        Send(presenter, MessageType::VideoData, Unit(i == 0, 1000));
    const uint32_t ssrc = hub.multicast.rtp.ssrc;
    auto nack = [&](const std::shared_ptr<ClientSession>& who, uint16_t from, int count) {
        std::vector<uint16_t> lost;
        for (int i = 0; i < count; ++i)
            lost.push_back(static_cast<uint16_t>(from + i));
        std::vector<uint8_t> rtcp = BuildNacks(1, ssrc, lost);
        Send(who, MessageType::Nack, PackVersioned(rtcp.data(), rtcp.size()));
    };
    nack(modest, static_cast<uint16_t>(first + 3), 2);
    auto answers = TakeNotes(*modest, MessageType::Retransmission);
    ASSERT_EQ(answers.size(), 2u);
    for (size_t i = 0; i < answers.size(); ++i) {
        const uint8_t* packet = nullptr;
        size_t length = 0;
        ASSERT_TRUE(
            UnpackVersioned(answers[i].payload.data(), answers[i].payload.size(), packet, length));
        std::vector<uint8_t> original;
        ASSERT_TRUE(ParseRetransmission(packet, length, 96, ssrc, original));
        RtpView view;
        ASSERT_TRUE(ParseRtp(original.data(), original.size(), view));
        EXPECT_EQ(view.header.sequence, static_cast<uint16_t>(first + 3 + i));
    }
    // 150 kB of bursts for one viewer: its NACKs past that go unanswered,
    // another viewer's are still answered.
    size_t greedyAnswers = 0;
    for (int round = 0; round < 4; ++round) {
        nack(greedy, static_cast<uint16_t>(first + round * 50), 50);
        greedyAnswers += TakeNotes(*greedy, MessageType::Retransmission).size();
    }
    EXPECT_LT(greedyAnswers, 200u);
    EXPECT_GT(greedyAnswers, 100u);
    nack(modest, static_cast<uint16_t>(first + 100), 5);
    EXPECT_EQ(TakeNotes(*modest, MessageType::Retransmission).size(), 5u);
    // Another share's SSRC, or no version byte: no answer.
    std::vector<uint8_t> other = BuildNacks(1, ssrc ^ 1, {first});
    Send(modest, MessageType::Nack, PackVersioned(other.data(), other.size()));
    Send(modest, MessageType::Nack, other);
    EXPECT_TRUE(TakeNotes(*modest, MessageType::Retransmission).empty());

    // Many viewers, each within its own bucket, together within the room's:
    // twenty ask for all 200 packets (about 200 kB each) at once.
    clock.now += 10'000'000'000;
    size_t bytes = 0;
    for (int i = 0; i < 20; ++i) {
        auto viewer = Join("10.0.1." + std::to_string(i + 1));
        TakeNotes(*viewer, MessageType::MulticastOffer);
        for (int part = 0; part < 200; part += 50)
            nack(viewer, static_cast<uint16_t>(first + part), 50);
        for (const Note& answer : TakeNotes(*viewer, MessageType::Retransmission))
            bytes += answer.payload.size();
    }
    EXPECT_LE(bytes, static_cast<size_t>(kRoomRetransmitBurstBytes) + 2000u);
    EXPECT_GT(bytes, static_cast<size_t>(kRoomRetransmitBurstBytes) - 2000u);
}

TEST(MulticastMessages, OfferStateAndSizeRoundTripAndRefuseWhatBreaksTheLayout) {
    MulticastOffer offer{0xEF010203, 9524, 0xCAFEF00D, 10, 10, {1, 2, 3}, 0xFFF3};
    std::vector<uint8_t> packed = PackMulticastOffer(offer);
    EXPECT_EQ(packed.size(), 14u + 3u + 2u);
    EXPECT_EQ(packed[0], kMulticastVersion);
    MulticastOffer back;
    ASSERT_TRUE(UnpackMulticastOffer(packed.data(), packed.size(), back));
    EXPECT_EQ(back.group, offer.group);
    EXPECT_EQ(back.port, offer.port);
    EXPECT_EQ(back.ssrc, offer.ssrc);
    EXPECT_EQ(back.key, offer.key);
    EXPECT_EQ(back.nextSequence, offer.nextSequence);
    std::vector<uint8_t> later = packed;
    later[0] = 2;
    later.push_back(99);  // a later version's field behind the key
    EXPECT_TRUE(UnpackMulticastOffer(later.data(), later.size(), back));
    struct Case {
        const char* what;
        size_t keep;
        int index;
        uint8_t value;
    } cases[] = {
        {"short", 13, -1, 0},          {"key cut", 16, -1, 0}, {"no next sequence", 18, -1, 0},
        {"version 0", 19, 0, 0},       {"port 0", 19, 6, 0},   {"no columns", 19, 11, 0},
        {"key too long", 19, 13, 200},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad(packed.begin(), packed.begin() + c.keep);
        if (c.index == 6)
            bad[5] = 0;
        if (c.index >= 0)
            bad[c.index] = c.value;
        EXPECT_FALSE(UnpackMulticastOffer(bad.data(), bad.size(), back)) << c.what;
    }

    bool receiving = false;
    MulticastWhy why{};
    std::vector<uint8_t> state = PackMulticastState(true, MulticastWhy::Receiving);
    ASSERT_TRUE(UnpackMulticastState(state.data(), state.size(), receiving, why));
    EXPECT_TRUE(receiving);
    const uint8_t badStates[][3] = {{0, 1, 0}, {1, 2, 0}};
    for (const auto& bad : badStates)
        EXPECT_FALSE(UnpackMulticastState(bad, 3, receiving, why));
    EXPECT_FALSE(UnpackMulticastState(state.data(), 2, receiving, why));

    std::vector<uint8_t> size = BuildSizePacket(0x1234, 1920, 1080);
    uint32_t ssrc = 0;
    uint16_t width = 0, height = 0;
    ASSERT_TRUE(IsRtcpPacket(size.data(), size.size()));
    ASSERT_TRUE(ParseSizePacket(size.data(), size.size(), ssrc, width, height));
    EXPECT_EQ(ssrc, 0x1234u);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    RtpHeader media;
    media.payloadType = 96;
    std::vector<uint8_t> rtp = BuildRtp(media, size.data(), size.size());
    EXPECT_FALSE(IsRtcpPacket(rtp.data(), rtp.size())) << "a media packet is not RTCP";
}

TEST(MulticastMessages, TargetsAreGroupsOfTheScopedRange) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t group;
        uint16_t port;
    } cases[] = {
        {"239.214.0.1", true, 0xEFD60001, 9524},
        {"239.1.2.3:5000", true, 0xEF010203, 5000},
        {"224.0.0.1", false, 0, 0},
        {"10.0.0.1", false, 0, 0},
        {"239.1.2.3:", false, 0, 0},
        {"239.1.2.3:0", false, 0, 0},
        {"239.1.2.3:65535", false, 0, 0},
        {"239.1.2.3:12x", false, 0, 0},
        {"lab", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t group = 0;
        uint16_t port = 0;
        std::string why;
        EXPECT_EQ(ParseMulticastTarget(c.text, group, port, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(group, c.group) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

}  // namespace
