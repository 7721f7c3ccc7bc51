// SPDX-License-Identifier: GPL-3.0-or-later
// The hub and sessions together over real loopback connections: each client
// is a plain socket of the test, each server side a real receiver thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "HubTestSupport.h"
#include "TestSockets.h"
#include "net/Sockets.h"
#include "protocol/FrameIO.h"
#include "relay/RelayHub.h"
#include "relay/ServerProgram.h"

namespace {

using std::chrono::milliseconds;

struct HubRelay : ::testing::Test {
    ConsoleCapture console;
    ManualClock clock;
    RelayHub hub;
    int listenFd = -1;
    uint16_t port = 0;
    std::vector<int> clients;
    std::map<int, int> serverEnds;  // by client socket; closed by their receiver threads
    std::vector<std::thread> receivers;

    HubRelay() {
        clock.Install(hub);
        // Port 0 lets the system choose a free port, which LocalPort then reads back, so test runs
        // do not collide.
        listenFd = StartListening(0);
        port = LocalPort(listenFd);
    }
    ~HubRelay() override {
        // Clients are closed first because each receiver thread runs until its connection ends;
        // joining earlier could wait without end. The threads use hub by reference, so they have
        // to be joined before the members are destroyed.
        for (int fd : clients) {
            ShutdownSocket(fd);
            CloseSocket(fd);
        }
        for (auto& t : receivers)
            t.join();
        CloseSocket(listenFd);
    }

    // Connects a client from source and starts its server side. A send
    // buffer above 0 shrinks the server's socket buffer for that client.
    int Connect(const char* source = "127.0.0.1", int clientReceiveBuffer = 0,
                int serverSendBuffer = 0) {
        int fd = ConnectLoopback(port, source, clientReceiveBuffer);
        EXPECT_GE(fd, 0);
        sockaddr_in peer{};
        int serverFd = Accept(listenFd, peer);
        EXPECT_GE(serverFd, 0);
        ConfigureClientSocket(serverFd);
        if (serverSendBuffer > 0) {
            SetIntOption(serverFd, SOL_SOCKET, SO_SNDBUF, serverSendBuffer);
        }
        receivers.emplace_back(ReceiverThread, CreateSession(serverFd, source), std::ref(hub));
        clients.push_back(fd);
        serverEnds[fd] = serverFd;
        return fd;
    }

    // Ends a client from its side; its server side winds down by itself.
    void Disconnect(int fd) {
        // fd must still be in the list, as erasing the end iterator is undefined. It is taken out
        // before closing so that the destructor does not close the same number again, which might
        // by then belong to another socket.
        clients.erase(std::find(clients.begin(), clients.end(), fd));
        CloseSocket(fd);
    }

    static uint8_t NextType(int fd) {
        auto message = ReadMessage(fd);
        return message ? message->type : 0;
    }

    // A message that only comes back once every earlier message of fd has
    // been handled: nobody presents in these tests' clients but one, so a
    // ShareRequest from a viewer returns ShareDenied.
    static void Barrier(int viewer) {
        // Needs a share run by another client and no unread messages on the viewer's socket, since
        // the next one read has to be the denial. A failed ASSERT leaves only this function, and
        // the calling test goes on.
        ASSERT_TRUE(SendMessage(viewer, MessageType::ShareRequest));
        ASSERT_EQ(NextType(viewer), T(MessageType::ShareDenied));
    }

    // Ends the share and counts the KeyframeRequests that reached the
    // presenter before its ShareIdle.
    static int KeyframeRequestsBeforeIdle(int presenter) {
        // The ShareIdle that answers the stop marks the end of everything queued before it, so
        // nothing has to be timed. Any other type ends the loop too, including the 0 of a lost
        // connection.
        EXPECT_TRUE(SendMessage(presenter, MessageType::ShareStop));
        int count = 0;
        for (;;) {
            uint8_t type = NextType(presenter);
            if (type == T(MessageType::KeyframeRequest)) {
                ++count;
            } else {
                EXPECT_EQ(type, T(MessageType::ShareIdle));
                return count;
            }
        }
    }

    // Needs a hub where nobody presents. Reading the idle greeting and the grant here means that
    // the next message a test reads from the presenter is a new one.
    int StartPresenter(const char* source = "127.0.0.1") {
        int presenter = Connect(source);
        EXPECT_EQ(NextType(presenter), T(MessageType::ShareIdle));
        EXPECT_TRUE(SendMessage(presenter, MessageType::ShareRequest));
        EXPECT_EQ(NextType(presenter), T(MessageType::ShareGranted));
        return presenter;
    }

    // Needs a running share. Reading ShareActive shows that the hub knows the viewer. Without a
    // valid cache the join may also send the presenter a keyframe request, which the test has to
    // account for.
    int JoinViewer(const char* source = "127.0.0.1", int clientReceiveBuffer = 0,
                   int serverSendBuffer = 0) {
        int viewer = Connect(source, clientReceiveBuffer, serverSendBuffer);
        EXPECT_EQ(NextType(viewer), T(MessageType::ShareActive));
        return viewer;
    }
};

TEST_F(HubRelay, GreetingWhileIdleIsExactlyOneShareIdle) {
    int client = Connect("127.0.0.7");
    EXPECT_EQ(NextType(client), T(MessageType::ShareIdle));
    EXPECT_TRUE(NothingArrives(client, milliseconds(100)));
    EXPECT_TRUE(console.WaitFor("[접속] 127.0.0.7\n"));
}

TEST_F(HubRelay, SimultaneousRequestsGrantExactlyOne) {
    int a = Connect("127.0.0.2");
    int b = Connect("127.0.0.3");
    int c = Connect("127.0.0.4");
    for (int fd : {a, b, c})
        ASSERT_EQ(NextType(fd), T(MessageType::ShareIdle));
    // Two threads let the requests reach the hub in either order, so the checks below are written
    // in terms of a winner and a loser.
    std::thread ta([&] { SendMessage(a, MessageType::ShareRequest); });
    std::thread tb([&] { SendMessage(b, MessageType::ShareRequest); });
    ta.join();
    tb.join();

    std::vector<uint8_t> gotA = {NextType(a)};
    std::vector<uint8_t> gotB = {NextType(b)};
    bool aWon = gotA[0] == T(MessageType::ShareGranted);
    int winner = aWon ? a : b;
    int loser = aWon ? b : a;
    ASSERT_EQ(aWon ? gotB[0] : gotA[0], T(MessageType::ShareActive))
        << "the grant's ShareActive reaches the loser before its denial";
    EXPECT_EQ(NextType(loser), T(MessageType::ShareDenied));
    EXPECT_EQ(NextType(c), T(MessageType::ShareActive));
    EXPECT_TRUE(NothingArrives(winner, milliseconds(100)));
    EXPECT_TRUE(NothingArrives(c, milliseconds(1)));
}

TEST_F(HubRelay, VideoIsRelayedByteExactToEveryViewer) {
    int presenter = StartPresenter();
    std::vector<int> viewers;
    for (int i = 0; i < 4; ++i)
        viewers.push_back(JoinViewer());
    // Joins without a valid cache ask for a keyframe, once within 500 ms.
    ASSERT_EQ(NextType(presenter), T(MessageType::KeyframeRequest));

    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 40; ++i) {
        // The first payload is large, the others have 6 to 20,005 bytes; 6 is the least that
        // counts as a picture.
        size_t size = i == 0 ? 500'000 : 6 + random() % 20'000;
        std::vector<uint8_t> payload(size);
        for (auto& byte : payload)
            byte = static_cast<uint8_t>(random());
        // Overwrites the random flag byte. The first payload has to be a keyframe, because new
        // viewers drop video until one arrives; the others must not restart the cache at random.
        payload[0] = i == 0 ? 1 : 0;
        ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, payload));
        sent.push_back(std::move(payload));
        if (i == 10) {
            // Nothing of a too-short payload is relayed.
            ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, {1, 2, 3, 4, 5}));
        }
    }
    // The viewers read only after everything has been sent. 40 packets stay well below the 150 a
    // session queues, so none is lost to an overflow.
    for (int viewer : viewers) {
        for (size_t i = 0; i < sent.size(); ++i) {
            auto message = ReadMessage(viewer);
            ASSERT_TRUE(message) << i;
            ASSERT_EQ(message->type, T(MessageType::VideoData));
            ASSERT_TRUE(message->payload == sent[i]) << "payload " << i;
        }
        EXPECT_TRUE(NothingArrives(viewer, milliseconds(20)));
    }
    EXPECT_TRUE(NothingArrives(presenter, milliseconds(1)));
}

TEST_F(HubRelay, LateJoinerGetsTheCacheThenLiveVideoWithoutGapOrDuplicate) {
    int presenter = StartPresenter();
    int early = JoinViewer();
    ASSERT_EQ(NextType(presenter), T(MessageType::KeyframeRequest));
    // A packet before any keyframe: the early viewer still waits for one, so its video must start
    // at 0 and not at 1000.
    ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(false, 1000)));
    for (uint32_t i = 0; i <= 20; ++i) {
        ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(i == 0, i)));
    }
    for (uint32_t i = 0; i <= 20; ++i) {
        auto message = ReadMessage(early);
        ASSERT_TRUE(message);
        ASSERT_EQ(VideoSequence(message->payload), i);
    }

    // Makes 141 packets in all, below the queue limit of 150, so the replay fits at whatever point
    // the join falls. The early viewer reads none of the last 120, which still fit its queue and
    // cause no request.
    const uint32_t last = 140;
    std::thread live([&] {
        for (uint32_t i = 21; i <= last; ++i) {
            SendMessage(presenter, MessageType::VideoData, VideoPayload(false, i, 2000));
        }
    });
    // The join may land between any two live packets. Sequences 0 to 140 in a row show that
    // handing over the cache and starting live delivery happen as one step, with no packet between
    // them lost or doubled.
    int late = JoinViewer();
    live.join();
    for (uint32_t i = 0; i <= last; ++i) {
        auto message = ReadMessage(late);
        ASSERT_TRUE(message) << i;
        ASSERT_EQ(message->type, T(MessageType::VideoData));
        ASSERT_EQ(VideoSequence(message->payload), i);
    }
    EXPECT_TRUE(NothingArrives(late, milliseconds(20)));
    EXPECT_TRUE(NothingArrives(presenter, milliseconds(1))) << "a valid cache needs no request";
}

TEST_F(HubRelay, JoinerWithoutValidCacheStartsAtTheRequestedKeyframe) {
    int presenter = StartPresenter();
    ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(false, 1)));
    int first = JoinViewer();
    EXPECT_EQ(NextType(presenter), T(MessageType::KeyframeRequest));

    int second = JoinViewer();  // within 500 ms of the last request
    // The denial comes back only after the join has been handled, so the video sent below cannot
    // overtake it.
    Barrier(second);
    ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(false, 2)));
    ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(true, 3)));
    ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(false, 4)));
    for (int viewer : {first, second}) {
        auto key = ReadMessage(viewer);
        auto next = ReadMessage(viewer);
        ASSERT_TRUE(key && next);
        EXPECT_EQ(VideoSequence(key->payload), 3u) << "nothing before the keyframe";
        EXPECT_EQ(VideoSequence(next->payload), 4u);
    }
    EXPECT_EQ(KeyframeRequestsBeforeIdle(presenter), 0) << "the second join was rate limited";
}

TEST_F(HubRelay, KeyframeRequestsReachThePresenterAtMostEvery500ms) {
    int presenter = StartPresenter();
    std::vector<int> viewers;
    for (int i = 0; i < 5; ++i)
        viewers.push_back(JoinViewer());
    ASSERT_EQ(NextType(presenter), T(MessageType::KeyframeRequest)) << "for the joins";
    ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(true, 0)));
    // Empties each viewer's socket, because Barrier expects the denial to be the next message.
    for (int viewer : viewers)
        ASSERT_EQ(NextType(viewer), T(MessageType::VideoData));
    clock.AdvanceMs(1000);

    std::vector<std::thread> askers;
    for (int viewer : viewers) {
        askers.emplace_back([viewer] { SendMessage(viewer, MessageType::KeyframeRequest); });
    }
    for (auto& t : askers)
        t.join();
    // All five requests must have been judged at the same clock time before the clock moves on.
    for (int viewer : viewers)
        Barrier(viewer);
    EXPECT_EQ(NextType(presenter), T(MessageType::KeyframeRequest));

    clock.AdvanceMs(499);
    ASSERT_TRUE(SendMessage(viewers[0], MessageType::KeyframeRequest));
    // Without this barrier the request sent at 499 ms could be handled after the clock reached 500
    // and be forwarded.
    Barrier(viewers[0]);
    clock.AdvanceMs(1);
    ASSERT_TRUE(SendMessage(viewers[1], MessageType::KeyframeRequest));
    Barrier(viewers[1]);
    // The one is for the request at 500 ms. A second would be one of the four surplus requests or
    // the one at 499 ms.
    EXPECT_EQ(KeyframeRequestsBeforeIdle(presenter), 1);
}

TEST_F(HubRelay, StalledViewerDelaysNobodyAndItsOverflowAsksForAKeyframe) {
    int presenter = StartPresenter();
    int healthy = JoinViewer();
    // Small buffers let the system take only little of the 16,000-byte packets, so the backlog
    // builds up in the session's own queue and passes its limit.
    int stalled = JoinViewer("127.0.0.1", 4096, 8192);  // never reads again
    ASSERT_EQ(NextType(presenter), T(MessageType::KeyframeRequest)) << "for the joins";
    clock.AdvanceMs(1000);

    const uint32_t total = 320;
    // 40 packets per round keep the healthy viewer far from the 150 packets beyond which it would
    // overflow itself.
    const uint32_t batch = 40;
    uint32_t received = 0;
    bool keyframeRequested = false;
    for (uint32_t start = 0; start < total; start += batch) {
        for (uint32_t i = start; i < start + batch; ++i) {
            ASSERT_TRUE(
                SendMessage(presenter, MessageType::VideoData, VideoPayload(i == 0, i, 16'000)));
        }
        // The healthy viewer gets each batch whatever the stalled one does.
        for (; received < start + batch; ++received) {
            auto message = ReadMessage(healthy);
            ASSERT_TRUE(message) << received;
            ASSERT_EQ(VideoSequence(message->payload), received);
        }
        // The overflow may fall into any round, so the presenter's socket is looked at without
        // waiting. If no round has seen the request, the read after the loop waits for it.
        if (!keyframeRequested && WaitReadable(presenter, milliseconds(0))) {
            ASSERT_EQ(NextType(presenter), T(MessageType::KeyframeRequest));
            keyframeRequested = true;
        }
    }
    if (!keyframeRequested) {
        EXPECT_EQ(NextType(presenter), T(MessageType::KeyframeRequest));
    }
    (void)stalled;
}

TEST_F(HubRelay, PresenterDisconnectEndsTheShareForEverybody) {
    int presenter = StartPresenter("127.0.0.9");
    int v1 = JoinViewer("127.0.0.10");
    int v2 = JoinViewer("127.0.0.11");
    ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(true, 0)));
    for (int v : {v1, v2})
        ASSERT_EQ(NextType(v), T(MessageType::VideoData));
    Disconnect(presenter);
    for (int v : {v1, v2})
        EXPECT_EQ(NextType(v), T(MessageType::ShareIdle));
    ASSERT_TRUE(console.WaitFor("[종료] 127.0.0.9\n"));

    auto lines = console.Lines();
    auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(at("[공유 시작] 발표자: 127.0.0.9\n"),
              at("[공유 종료] 발표자(127.0.0.9) 공유 해제 -> 전체 대기 전환\n"));
    EXPECT_LT(at("[공유 종료] 발표자(127.0.0.9) 공유 해제 -> 전체 대기 전환\n"),
              at("[종료] 127.0.0.9\n"));
    EXPECT_LT(at("[접속] 127.0.0.9\n"), at("[공유 시작] 발표자: 127.0.0.9\n"));

    // Back again: idle, then somebody else's share.
    int again = Connect("127.0.0.9");
    EXPECT_EQ(NextType(again), T(MessageType::ShareIdle));
    ASSERT_TRUE(SendMessage(v1, MessageType::ShareRequest));
    EXPECT_EQ(NextType(v1), T(MessageType::ShareGranted));
    EXPECT_EQ(NextType(again), T(MessageType::ShareActive));
    int third = Connect("127.0.0.12");
    EXPECT_EQ(NextType(third), T(MessageType::ShareActive));
}

TEST_F(HubRelay, BrokenStreamEndsOnlyThatConnection) {
    int good = Connect("127.0.0.21");
    ASSERT_EQ(NextType(good), T(MessageType::ShareIdle));
    struct Case {
        const char* source;
        std::vector<uint8_t> bytes;
    };
    uint8_t oversized[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, T(MessageType::VideoData), kMaxPayloadBytes + 1},
                    oversized);
    const Case cases[] = {
        {"127.0.0.30", {0x56, 0x54, 0x52, 0x32, 1, 0, 0, 0, 0}},  // magic in the other order
        {"127.0.0.31", std::vector<uint8_t>(oversized, oversized + kFrameHeaderSize)},
        {"127.0.0.32", {0x32, 0x52, 0x54, 0x56, 7, 100, 0, 0, 0, 1, 2}},  // ends in a payload
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        int bad = Connect(c.source);
        ASSERT_EQ(NextType(bad), T(MessageType::ShareIdle));
        auto nobody = ReadAnyMessage(bad);
        ASSERT_TRUE(nobody && nobody->type == T(MessageType::PresenterInfo));
        EXPECT_TRUE(nobody->payload.empty());
        ASSERT_EQ(SendSome(bad, c.bytes.data(), c.bytes.size()), static_cast<long>(c.bytes.size()));
        if (c.bytes.size() > kFrameHeaderSize)
            ShutdownSending(bad);
        ASSERT_TRUE(WaitReadable(bad, kGenerous));
        uint8_t byte;
        EXPECT_EQ(RecvSome(bad, &byte, 1), 0) << "the server closed the connection";
        EXPECT_TRUE(console.WaitFor("[종료] " + std::string(c.source) + "\n"));
    }

    // Unknown types and payloads on control messages leave a connection up.
    std::vector<uint8_t> junk(1000, 0x44);
    ASSERT_TRUE(SendMessage(good, static_cast<MessageType>(200), junk));
    ASSERT_TRUE(SendMessage(good, static_cast<MessageType>(8)));
    ASSERT_TRUE(SendMessage(good, MessageType::ShareRequest, junk));
    EXPECT_EQ(NextType(good), T(MessageType::ShareGranted));
}

// The replay to a late joiner fits its queue up to 150 packets; one more and
// the joiner is served by a keyframe request instead of by nothing at all.
TEST_F(HubRelay, LateJoinerAfterA151PacketGopGetsTheNextKeyframe) {
    int presenter = StartPresenter("127.0.0.50");
    uint32_t sequence = 0;
    auto sendGop = [&](uint32_t packets) {
        uint32_t first = sequence;
        for (uint32_t i = 0; i < packets; ++i, ++sequence) {
            ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData,
                                    VideoPayload(i == 0, sequence, 100)));
        }
        // The presenter's messages are handled in order; wait until the hub has them all.
        auto deadline = std::chrono::steady_clock::now() + kGenerous;
        for (;;) {
            {
                // Receiver threads change the cache, so it is read under the hub's lock, which is
                // released before each pause so that they can go on. Front and back must be the
                // first and last packet of this GOP.
                std::lock_guard<std::mutex> lock(hub.mutex);
                if (!hub.gopCache.empty() &&
                    VideoSequence(*hub.gopCache.back().payload) + 1 == sequence &&
                    VideoSequence(*hub.gopCache.front().payload) == first)
                    return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(milliseconds(2));
        }
    };

    sendGop(150);
    int fits = JoinViewer("127.0.0.51");
    for (uint32_t i = 0; i < 150; ++i) {
        auto message = ReadMessage(fits);
        ASSERT_TRUE(message) << i;
        ASSERT_EQ(VideoSequence(message->payload), i);
    }
    EXPECT_TRUE(NothingArrives(presenter, milliseconds(50)))
        << "a replay that fits needs no request";

    // If this client stayed without reading, 151 more packets could overflow its queue, and its
    // request would be taken for the one the late joiner causes.
    Disconnect(fits);
    sendGop(151);
    clock.AdvanceMs(1000);
    int late = JoinViewer("127.0.0.52");
    EXPECT_EQ(NextType(presenter), T(MessageType::KeyframeRequest));
    EXPECT_TRUE(NothingArrives(late, milliseconds(50))) << "no packet of the oversized GOP";
    // The second GOP has sequences 150 to 300, so 5000 cannot be mistaken for one of its packets.
    ASSERT_TRUE(SendMessage(presenter, MessageType::VideoData, VideoPayload(true, 5000)));
    auto keyframe = ReadMessage(late);
    ASSERT_TRUE(keyframe);
    EXPECT_EQ(VideoSequence(keyframe->payload), 5000u);
}

// A client that sends part of a message and then nothing is closed once a
// minute has passed by the hub's clock; a silent client between messages
// stays. Both stalls of one address make one console line. The payload that
// stops came fast enough until then (3 MiB in a minute) not to count as slow.
TEST_F(HubRelay, StalledHalfMessageIsClosedAndAnIdleClientStays) {
    int idle = Connect("127.0.0.61");
    ASSERT_EQ(NextType(idle), T(MessageType::ShareIdle));
    std::vector<uint8_t> start(kFrameHeaderSize + (3u << 20), 0x5A);
    PackFrameHeader(FrameHeader{kFrameMagic, T(MessageType::VideoData), 4u << 20}, start.data());
    std::vector<int> stalled;
    for (size_t cut : {size_t{3}, start.size()}) {
        int fd = Connect("127.0.0.60");
        ASSERT_EQ(NextType(fd), T(MessageType::ShareIdle));
        ASSERT_TRUE(SendAll(fd, start.data(), cut));
        ASSERT_TRUE(Eventually([&] { return AllReadBy(fd, serverEnds[fd]); }));
        stalled.push_back(fd);
    }
    ASSERT_TRUE(console.WaitFor("[접속] 127.0.0.60\n"));
    clock.AdvanceMs(59'000);
    for (int fd : stalled)
        EXPECT_TRUE(NothingArrives(fd, milliseconds(1500))) << "59 s is not yet a stall";

    auto closed = [](int fd) {
        char byte;
        return WaitReadable(fd, milliseconds(3000)) && RecvSome(fd, &byte, 1, true) == 0;
    };
    // Moved on until the readers see a full minute since their last byte,
    // however late they took it; both within the same minute.
    clock.AdvanceMs(2'000);
    bool ended = closed(stalled[0]) && closed(stalled[1]);
    for (int i = 0; i < 5 && !ended; ++i) {
        clock.AdvanceMs(60'000);
        ended = closed(stalled[0]) && closed(stalled[1]);
    }
    EXPECT_TRUE(ended);
    ASSERT_TRUE(console.WaitFor("[종료] 127.0.0.60\n"));
    const std::string notice = "[끊김] 127.0.0.60 - 메시지가 중간에 60초 동안 멈춤\n";
    ASSERT_TRUE(console.WaitFor(notice));
    auto lines = console.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "[끊김] 127.0.0.60 - 메시지가 너무 느리게 도착함\n"),
        0);

    EXPECT_TRUE(NothingArrives(idle, milliseconds(10))) << "still connected";
    ASSERT_TRUE(SendMessage(idle, MessageType::ShareRequest));
    EXPECT_EQ(NextType(idle), T(MessageType::ShareGranted));
}

// Sixteen connections from four addresses book the whole payload budget
// (per address three 20 MiB messages and one of 4 MiB) and then send one
// byte every 20 s. The presenter's packets still reach its viewer at once,
// without the clock moving, and the trickling connections are closed within
// a minute, with one console line per address.
TEST_F(HubRelay, TricklingMessagesAreClosedAndNeverHoldUpThePresenter) {
    int presenter = StartPresenter("127.0.0.80");
    int viewer = JoinViewer("127.0.0.81");
    const std::vector<std::string> attackers = {"127.0.0.90", "127.0.0.91", "127.0.0.92",
                                                "127.0.0.93"};
    std::vector<int> trickling;
    for (const auto& source : attackers) {
        for (uint32_t length : {kMaxPayloadBytes, kMaxPayloadBytes, kMaxPayloadBytes, 4u << 20}) {
            int fd = Connect(source.c_str());
            uint8_t start[kFrameHeaderSize + 1] = {};
            PackFrameHeader(FrameHeader{kFrameMagic, T(MessageType::VideoData), length}, start);
            ASSERT_EQ(SendSome(fd, start, sizeof(start)), static_cast<long>(sizeof(start)));
            trickling.push_back(fd);
        }
    }
    ASSERT_TRUE(Eventually([] {
        return BudgetUsed(ProcessPayloadBudget()) == kPayloadBudgetBytes;
    })) << "the whole budget is booked";

    double slowestMs = 0;
    auto relayed = [&](uint32_t sequence) {
        auto sent = std::chrono::steady_clock::now();
        EXPECT_TRUE(SendMessage(presenter, MessageType::VideoData,
                                VideoPayload(sequence == 1, sequence, 200'000)));
        auto message = ReadMessage(viewer);
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count();
        slowestMs = std::max(slowestMs, ms);
        return message && message->type == T(MessageType::VideoData) &&
               VideoSequence(message->payload) == sequence;
    };
    ASSERT_TRUE(relayed(1)) << "the presenter's packet waits for nobody's budget";
    for (uint32_t sequence = 2; sequence <= 4; ++sequence) {
        clock.AdvanceMs(20'000);
        for (int fd : trickling) {
            uint8_t byte = 0;
            SendSome(fd, &byte, 1);  // fails once the server has closed it
        }
        ASSERT_TRUE(relayed(sequence)) << "packet " << sequence;
    }
    for (int fd : trickling)
        EXPECT_TRUE(ClosedByPeer(fd)) << "closed within a minute";
    std::printf("slowest packet from presenter to viewer: %.1f ms\n", slowestMs);
    RecordProperty("slowest_packet_ms", std::to_string(slowestMs));

    for (const auto& source : attackers) {
        const std::string notice = "[끊김] " + source + " - 메시지가 너무 느리게 도착함\n";
        ASSERT_TRUE(console.WaitFor("[종료] " + source + "\n"));
        auto lines = console.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1) << source;
    }
    EXPECT_TRUE(Eventually([] { return BudgetUsed(ProcessPayloadBudget()) == 0; }));
    auto lines = console.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[종료] 127.0.0.80\n"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[종료] 127.0.0.81\n"), 0);
}

}  // namespace
