// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher in charge, on the real Server of a locked lab: the login and
// its try limit, each share policy, taking over, stopping, inviting, the
// full-screen rule, commands from a connection not logged in, broken
// payloads, and an open lab, which offers none of it. The clients speak the
// stream protocol through the lab's channel. Run through scripts/netns-run.sh
// (the fixed ports); /etc sits under an overlay of this process (OverlayEtc)
// so the server finds the password at its fixed path.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LabClientSupport.h"
#include "LabTestSupport.h"
#include "OverlayEtc.h"
#include "ServerProcess.h"
#include "TestSockets.h"
#include "protocol/PeerNames.h"
#include "protocol/TeacherMessages.h"
#include "relay/LocalAddresses.h"
#include "teacher/TeacherPassword.h"

namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// Start reads up to this line before a test goes on, so it has to match the server's text exactly,
// newline included.
const char kWaiting[] = "[대기 중] 클라이언트 접속을 기다립니다...\n";
const char kPassword[] = "분필과 칠판 2027";
// Outside the overlay this would be the machine's real password file, which is why the suite
// checks for the overlay before it writes here.
const char kPasswordPath[] = "/etc/vantrel/teacher.pass";
constexpr milliseconds kQuiet{700};  // how long "nothing more arrives" is watched

uint8_t C(TeacherCommandCode code) {
    return static_cast<uint8_t>(code);
}

// One client: its connection and what it received and has not looked at
// yet, so a test can wait for one message whatever came before it.
struct Peer {
    // Used while plainFd is -1. A Peer speaks through one of the two, and link() makes the choice
    // for sending and reading alike.
    LabClient lab;
    int plainFd = -1;  // an open lab's connection
    // Messages in the order they came. Await adds at the end and searches from the front, so what
    // one wait passed over is still there for the next.
    std::vector<Message> mailbox;
    Peer() = default;
    explicit Peer(LabClient&& client) : lab(std::move(client)) {}
    ~Peer() {
        // Only the descriptor of an open lab is closed here; lab is left to its own destructor.
        if (plainFd >= 0)
            ::close(plainFd);
    }
    // Without a channel the same messages go over the bare socket, so the rest of Peer works for
    // both kinds of lab.
    Link link() const { return plainFd >= 0 ? Link(plainFd, nullptr) : lab.link(); }
    bool Send(MessageType type, const Bytes& payload = {}) {
        return SendMessage(link(), type, payload);
    }
    // The first message of type (that also passes check), read or waited for.
    std::optional<Message> Await(MessageType type,
                                 const std::function<bool(const Bytes&)>& check = nullptr,
                                 milliseconds timeout = kGenerous) {
        // Fixed once, before the loop, so a stream of other messages can't stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The mailbox is searched before anything is read, so a message that came during an
            // earlier wait is found at once. The oldest match wins, and check may see the same
            // payload again on each round.
            auto it = std::find_if(mailbox.begin(), mailbox.end(), [&](const Message& m) {
                return m.type == T(type) && (!check || check(m.payload));
            });
            if (it != mailbox.end()) {
                Message found = std::move(*it);
                // Only the match is taken out. A later wait for the same type therefore needs
                // another message, while those of other types keep their order.
                mailbox.erase(it);
                return found;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            // Reads whatever comes next, of any type, for no longer than the time left. If it
            // brings nothing, the wait ends with the same empty answer as a timeout.
            auto message = ReadAnyMessage(link(), left);
            if (!message)
                return std::nullopt;
            mailbox.push_back(std::move(*message));
        }
    }
    // True when no message of type arrives (nor is waiting) within kQuiet.
    bool NoneOf(MessageType type) { return !Await(type, nullptr, kQuiet); }
    // Takes the oldest notice not looked at yet and returns its reason. A notice that never came
    // and one that can't be unpacked both give 0, so a test comparing with a real reason fails on
    // either.
    uint8_t Notice() {
        auto notice = Await(MessageType::ShareNotice);
        uint8_t reason = 0;
        return notice && UnpackShareNotice(notice->payload.data(), notice->payload.size(), reason)
                   ? reason
                   : 0;
    }
    // check picks the state wanted; those it turns down stay in the mailbox.
    std::optional<TeacherStateInfo> State(std::function<bool(const TeacherStateInfo&)> check) {
        TeacherStateInfo info;
        // The check fills info as it unpacks. Await stops at the first payload that passes, so
        // info holds that message's fields when it returns and needs no second unpacking.
        auto message = Await(MessageType::TeacherState, [&](const Bytes& payload) {
            return UnpackTeacherState(payload.data(), payload.size(), info) && check(info);
        });
        if (!message)
            return std::nullopt;
        return info;
    }
    // The newest-sent state after a login try (not the greeting's offer).
    std::optional<TeacherStateInfo> TryAnswer() {
        // The offer of the greeting may still lie unread in the mailbox and would otherwise be
        // taken for the answer. Of the other states the oldest is returned, so a test should read
        // the answer to one try before it sends the next.
        return State([](const TeacherStateInfo& info) {
            return info.state != static_cast<uint8_t>(TeacherStateCode::LoginOffered);
        });
    }
    // session stays 0 for the commands that concern the whole class, such as StopShare and
    // FullScreen.
    bool Command(TeacherCommandCode code, uint32_t session = 0) {
        return Send(MessageType::TeacherCommand, PackTeacherCommand({C(code), session}));
    }
    // The id a roster gives the session of machine, or 0.
    uint32_t IdOf(const std::string& machine) {
        uint32_t id = 0;
        // Waits for the first roster that names the machine and takes it out of the mailbox.
        // Rosters sent before the machine joined are passed over, and if none names it in time, id
        // is still 0.
        Await(MessageType::ClassRoster, [&](const Bytes& payload) {
            std::vector<RosterEntry> roster;
            if (!UnpackClassRoster(payload.data(), payload.size(), roster))
                return false;
            for (const auto& entry : roster) {
                // The loop doesn't stop at a hit, so of two entries with the same machine the last
                // one counts. Tests give their clients different machine names.
                if (entry.machine == machine)
                    id = entry.id;
            }
            return id != 0;
        });
        return id;
    }
    // The flags of machine in a roster that matches want.
    bool RosterShows(const std::string& machine, uint8_t want) {
        // Takes one matching roster away, so asking again for the same flags needs another roster.
        // An older unread one may also answer, since the search begins with the oldest.
        return Await(MessageType::ClassRoster,
                     [&](const Bytes& payload) {
                         std::vector<RosterEntry> roster;
                         if (!UnpackClassRoster(payload.data(), payload.size(), roster))
                             return false;
                         return std::any_of(roster.begin(), roster.end(),
                                            [&](const RosterEntry& e) {
                                                // The flags must be equal, not just contain want:
                                                // with want 0 the machine neither presents, asks nor
                                                // is the teacher, and kRosterTeacher alone doesn't
                                                // match a teacher who is presenting.
                                                return e.machine == machine && e.flags == want;
                                            });
                     })
            .has_value();
    }
};

bool InPrivateNamespace() {
    // An empty list of local addresses is taken as the sign of the private network namespace,
    // where the fixed ports can't collide with a server already running.
    return LocalIPv4Addresses().empty();
}

// Each test starts its own server with the policy it needs and joins clients from different
// 127.0.0.x addresses, because the server counts tries and names clients in its log by address. A
// test then looks at both sides: the messages a Peer received and the lines the server printed.
struct TeacherServer : ::testing::Test {
    TestLab lab;
    ServerProcess server;

    static void SetUpTestSuite() {
        // Returning here keeps the write below away from the real /etc when there is no overlay.
        // SetUp then skips the tests for the same reason.
        if (!OverlayEtc::Shared().ready)
            return;
        std::string why;
        // Written once for the whole suite, so the tests share one password and none may change
        // this file.
        ASSERT_TRUE(WriteTeacherPasswordFile(kPasswordPath, kPassword, why)) << why;
    }
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so no server is started outside
        // the namespace.
        if (!InPrivateNamespace())
            GTEST_SKIP() << "uses the fixed ports: run it through scripts/netns-run.sh";
        if (!OverlayEtc::Shared().ready)
            GTEST_SKIP() << "no private mount namespace with an overlay here";
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(lab.ok) << lab.why;
    }
    std::string WriteConfig(const std::string& text) {
        const std::string path = lab.folder.path + "/server.conf";
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before a server is started with its path. Each call replaces the text of the one
        // before.
        std::ofstream(path) << text;
        return path;
    }
    // Returns once the server says it is waiting, so a client may connect right after. Its ASSERT
    // leaves only this function when it fails, and the test goes on from there.
    void Start(const std::string& policy, bool locked = true) {
        server.options = {"--config", WriteConfig("presenting = " + policy + "\n")};
        // The key is what makes the lab a locked one. Without these options the same server runs
        // an open lab, whatever policy the file names.
        if (locked) {
            server.options.push_back("--lab-key");
            server.options.push_back(lab.keyPath);
        }
        server.Start(true);
        ASSERT_TRUE(server.ReadUntil(kWaiting)) << server.text;
    }
    // A greeted client of the locked lab at source, named machine and user.
    std::unique_ptr<Peer> Join(const char* source, const std::string& machine,
                               const std::string& user = "학생") {
        // Connects from source, so that the server sees each client at an address of its own
        // although all run on one machine.
        auto peer = std::make_unique<Peer>(ConnectLab(lab.key, source));
        EXPECT_EQ(peer->lab.end, LabHandshakeEnd::Done) << source;
        EXPECT_TRUE(peer->Send(MessageType::ClientHello, PackClientHello({machine, user})));
        // Either message ends the greeting, depending on whether someone is presenting. The one
        // found leaves the mailbox, so a later wait for ShareIdle or ShareActive answers to a
        // change after joining. If only ShareActive comes, the first wait runs out and the second
        // finds it in the mailbox.
        EXPECT_TRUE(peer->Await(MessageType::ShareIdle) || peer->Await(MessageType::ShareActive))
            << source;
        return peer;
    }
    // A logged-in teacher "김선생 (PC-01)" at 127.0.0.10.
    std::unique_ptr<Peer> Teacher() {
        auto teacher = Join("127.0.0.10", "PC-01", "김선생");
        EXPECT_TRUE(teacher->Send(MessageType::TeacherLogin, PackTeacherLogin(kPassword)));
        auto state = teacher->TryAnswer();
        EXPECT_TRUE(state && state->state == static_cast<uint8_t>(TeacherStateCode::Teacher));
        // Reading the login line here puts it behind the teacher before the test looks for the
        // lines of commands, which start with the same name.
        EXPECT_TRUE(server.ReadUntil("[선생님] 김선생 (PC-01) 로그인\n")) << server.text;
        return teacher;
    }
    // Ends the server, ready for Start again.
    void Restart() {
        // The old server has to be gone before the next Start, as both use the same fixed ports.
        server.Kill();
        ::close(server.output);
        server.output = -1;
        // Otherwise Count and the searches in text would still find lines of the server that was
        // ended.
        server.text.clear();
    }
    // Counts only in the output read so far and reads nothing itself, so a caller has to read up
    // to the point it cares about first.
    size_t Count(const std::string& line) const {
        size_t count = 0;
        for (size_t at = server.text.find(line); at != std::string::npos;
             at = server.text.find(line, at + 1))
            ++count;
        return count;
    }
};

TEST_F(TeacherServer, StateFollowsTheGreetingAndEveryTry) {
    Start("ask");
    auto client = Join("127.0.0.2", "PC-01", "김선생");
    // Any state passes, so this is the very first one the server sent, which has to be the offer
    // with the policy from the settings file.
    auto offer = client->State([](const TeacherStateInfo&) { return true; });
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->state, static_cast<uint8_t>(TeacherStateCode::LoginOffered));
    EXPECT_EQ(offer->policy, static_cast<uint8_t>(SharePolicy::Ask));
    EXPECT_FALSE(offer->forced);

    ASSERT_TRUE(client->Send(MessageType::TeacherLogin, PackTeacherLogin("분필")));
    auto wrong = client->TryAnswer();
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->state, static_cast<uint8_t>(TeacherStateCode::WrongPassword));
    // Watches for the whole of kQuiet, and also fails on a roster that came earlier and still lies
    // in the mailbox.
    EXPECT_TRUE(client->NoneOf(MessageType::ClassRoster)) << "not for a student";

    ASSERT_TRUE(client->Send(MessageType::TeacherLogin, PackTeacherLogin(kPassword)));
    auto right = client->TryAnswer();
    ASSERT_TRUE(right);
    EXPECT_EQ(right->state, static_cast<uint8_t>(TeacherStateCode::Teacher));
    EXPECT_TRUE(server.ReadUntil("[선생님] 김선생 (PC-01) 로그인\n")) << server.text;
    EXPECT_TRUE(client->RosterShows("PC-01", kRosterTeacher));
    // A student who joins now is on the roster; the password is nowhere.
    auto student = Join("127.0.0.3", "PC-12");
    EXPECT_TRUE(client->RosterShows("PC-12", 0));
    // Looks through everything the server has printed up to the login line, with a wrong and a
    // right try behind it.
    EXPECT_EQ(server.text.find(kPassword), std::string::npos);
}

TEST_F(TeacherServer, TheSixthTryWithinAMinuteIsRefusedEvenWithTheRightPassword) {
    Start("anyone");
    {
        // Tries count by address, over connections.
        auto first = Join("127.0.0.2", "PC-05");
        // Three wrong tries here and two on the next connection make the five. The block's end
        // closes the first connection, so a count kept per connection would stand at only two when
        // the right password comes.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(first->Send(MessageType::TeacherLogin, PackTeacherLogin("틀림")));
            auto state = first->TryAnswer();
            ASSERT_TRUE(state);
            EXPECT_EQ(state->state, static_cast<uint8_t>(TeacherStateCode::WrongPassword));
        }
    }
    auto second = Join("127.0.0.2", "PC-05");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(second->Send(MessageType::TeacherLogin, PackTeacherLogin("틀림")));
        auto state = second->TryAnswer();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->state, static_cast<uint8_t>(TeacherStateCode::WrongPassword));
    }
    // The sixth and the seventh try. Both are refused with the right password, and the second
    // gives the server a chance to print the refusal again, which the count at the end would show.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(second->Send(MessageType::TeacherLogin, PackTeacherLogin(kPassword)));
        auto state = second->TryAnswer();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->state, static_cast<uint8_t>(TeacherStateCode::TooManyTries)) << i;
    }
    EXPECT_TRUE(server.ReadUntil("[거부] 127.0.0.2 - 선생님 비밀번호 5번 틀림\n")) << server.text;
    // Has to come before Teacher(), whose own login prints such a line.
    EXPECT_EQ(server.text.find("로그인\n"), std::string::npos);
    // Another address still logs in.
    auto teacher = Teacher();
    // Takes in what the server may have printed late, so that a second refusal line would be
    // counted.
    server.ReadSome(200);
    EXPECT_EQ(Count("선생님 비밀번호 5번 틀림"), 1u) << "once a minute";
}

// What a student's ShareRequest gets under each policy, with and without a
// teacher logged in.
TEST_F(TeacherServer, EachPolicyAnswersAStudentsRequest) {
    // One row for each policy with and without a teacher. Only "ask" changes its answer with the
    // teacher: alone the student is denied with NoTeacher, otherwise the request waits.
    struct Case {
        const char* policy;
        bool teacherIn;
        bool granted;
        uint8_t notice;  // 0: none
    } cases[] = {
        {"anyone", false, true, 0},
        {"anyone", true, true, 0},
        {"ask", false, false, static_cast<uint8_t>(ShareNoticeReason::NoTeacher)},
        {"ask", true, false, static_cast<uint8_t>(ShareNoticeReason::Waiting)},
        {"teacher", false, false, static_cast<uint8_t>(ShareNoticeReason::TeacherOnly)},
        {"teacher", true, false, static_cast<uint8_t>(ShareNoticeReason::TeacherOnly)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + (c.teacherIn ? " with a teacher" : " alone"));
        Start(c.policy);
        // Null in the rows without a teacher. It is used only in the waiting row, which has one.
        std::unique_ptr<Peer> teacher = c.teacherIn ? Teacher() : nullptr;
        auto student = Join("127.0.0.2", "PC-12");
        ASSERT_TRUE(student->Send(MessageType::ShareRequest));
        // A waiting request is neither granted nor denied, so it needs a branch of its own: the
        // notice comes, both answers stay away, and the teacher's roster shows the student asking.
        const bool waiting = c.notice == static_cast<uint8_t>(ShareNoticeReason::Waiting);
        if (c.granted) {
            EXPECT_TRUE(student->Await(MessageType::ShareGranted));
        } else if (!waiting) {
            EXPECT_TRUE(student->Await(MessageType::ShareDenied));
        }
        if (c.notice != 0) {
            EXPECT_EQ(student->Notice(), c.notice);
        } else {
            EXPECT_TRUE(student->NoneOf(MessageType::ShareNotice));
        }
        if (waiting) {
            EXPECT_TRUE(student->NoneOf(MessageType::ShareGranted));
            EXPECT_TRUE(student->NoneOf(MessageType::ShareDenied));
            EXPECT_TRUE(teacher->RosterShows("PC-12", kRosterAsking));
        }
        // The next row needs another policy, which the server is given at its start.
        Restart();
    }
}

TEST_F(TeacherServer, AskIsAnsweredBothWaysAndAnAllowEndsAnotherShare) {
    Start("ask");
    auto teacher = Teacher();
    auto a = Join("127.0.0.2", "PC-12", "민수");
    auto b = Join("127.0.0.3", "PC-13", "지영");
    // The rosters sent as the students joined give the ids that the commands below have to name.
    const uint32_t idA = teacher->IdOf("PC-12"), idB = teacher->IdOf("PC-13");
    ASSERT_NE(idA, 0u);
    ASSERT_NE(idB, idA);

    ASSERT_TRUE(a->Send(MessageType::ShareRequest));
    EXPECT_EQ(a->Notice(), static_cast<uint8_t>(ShareNoticeReason::Waiting));
    // Makes sure the request is on the teacher's list before it is answered, and takes that roster
    // away, so the same wait further down needs a newer one.
    ASSERT_TRUE(teacher->RosterShows("PC-12", kRosterAsking));
    ASSERT_TRUE(teacher->Command(TeacherCommandCode::Deny, idA));
    EXPECT_TRUE(a->Await(MessageType::ShareDenied));
    EXPECT_EQ(a->Notice(), static_cast<uint8_t>(ShareNoticeReason::DeniedByTeacher));
    EXPECT_TRUE(server.ReadUntil("[선생님] 김선생 (PC-01): PC-12 (민수) 공유 거절\n"))
        << server.text;
    // An answer to a request that is not waiting does nothing.
    ASSERT_TRUE(teacher->Command(TeacherCommandCode::Allow, idA));
    // The denial ended the request, so allowing it afterwards must not start a share the student
    // no longer asks for.
    EXPECT_TRUE(a->NoneOf(MessageType::ShareGranted));

    ASSERT_TRUE(a->Send(MessageType::ShareRequest));
    EXPECT_EQ(a->Notice(), static_cast<uint8_t>(ShareNoticeReason::Waiting));
    ASSERT_TRUE(teacher->RosterShows("PC-12", kRosterAsking));
    ASSERT_TRUE(teacher->Command(TeacherCommandCode::Allow, idA));
    EXPECT_TRUE(a->Await(MessageType::ShareGranted));
    EXPECT_TRUE(b->Await(MessageType::ShareActive));
    EXPECT_TRUE(server.ReadUntil("[선생님] 김선생 (PC-01): PC-12 (민수) 공유 허락\n"))
        << server.text;
    // Presenting and nothing else: the flag for asking must be gone once the request is allowed.
    EXPECT_TRUE(teacher->RosterShows("PC-12", kRosterPresenting));

    ASSERT_TRUE(b->Send(MessageType::ShareRequest));
    EXPECT_EQ(b->Notice(), static_cast<uint8_t>(ShareNoticeReason::Waiting));
    ASSERT_TRUE(teacher->RosterShows("PC-13", kRosterAsking));
    ASSERT_TRUE(teacher->Command(TeacherCommandCode::Allow, idB));
    EXPECT_TRUE(b->Await(MessageType::ShareGranted));
    // Only b was named in the command. That a loses the share follows from there being one
    // presenter at a time, and a is told the reason and then becomes a viewer like the others.
    EXPECT_EQ(a->Notice(), static_cast<uint8_t>(ShareNoticeReason::TakenOver));
    EXPECT_TRUE(a->Await(MessageType::ShareIdle));
    EXPECT_TRUE(a->Await(MessageType::ShareActive)) << "a now watches b";
}

TEST_F(TeacherServer, ATeachersShareTakesOverAndViewersSeeTheTeachersKeyframe) {
    Start("anyone");
    auto teacher = Teacher();
    auto student = Join("127.0.0.2", "PC-12");
    auto viewer = Join("127.0.0.3", "PC-13");
    ASSERT_TRUE(student->Send(MessageType::ShareRequest));
    ASSERT_TRUE(student->Await(MessageType::ShareGranted));
    ASSERT_TRUE(viewer->Await(MessageType::ShareActive));
    // A keyframe with the number 11, which the viewer reads back to prove that the student's
    // pictures got through before the takeover.
    ASSERT_TRUE(student->Send(MessageType::VideoData, VideoPayload(true, 11)));
    auto first = viewer->Await(MessageType::VideoData);
    ASSERT_TRUE(first);
    EXPECT_EQ(VideoSequence(first->payload), 11u);

    ASSERT_TRUE(teacher->Send(MessageType::ShareRequest));
    EXPECT_TRUE(teacher->Await(MessageType::ShareGranted));
    EXPECT_EQ(student->Notice(), static_cast<uint8_t>(ShareNoticeReason::TakenOver));
    EXPECT_TRUE(student->Await(MessageType::ShareIdle));
    // The viewer must be told of the end of one share and the start of another. The two waits
    // prove that both came, not in which order, as Await passes over other types.
    EXPECT_TRUE(viewer->Await(MessageType::ShareIdle));
    EXPECT_TRUE(viewer->Await(MessageType::ShareActive));
    // The student's pictures go nowhere now; the teacher's keyframe starts
    // the stream, for the viewers there and for one who joins later.
    ASSERT_TRUE(student->Send(MessageType::VideoData, VideoPayload(true, 12)));
    ASSERT_TRUE(teacher->Send(MessageType::VideoData, VideoPayload(true, 77)));
    auto picture = viewer->Await(MessageType::VideoData);
    ASSERT_TRUE(picture);
    // Await hands out the oldest picture, so if the student's 12 had been relayed ahead of the
    // teacher's, it would turn up here instead of 77.
    EXPECT_EQ(VideoSequence(picture->payload), 77u);
    auto late = Join("127.0.0.4", "PC-14");
    // Nobody sends a picture after this client joins, so the 77 it gets must come from what the
    // server kept.
    auto replay = late->Await(MessageType::VideoData);
    ASSERT_TRUE(replay);
    EXPECT_EQ(VideoSequence(replay->payload), 77u);
    // The viewer may still hold the names sent for the student's share. The check passes over
    // those until the teacher's user name comes.
    EXPECT_TRUE(viewer->Await(MessageType::PresenterInfo, [](const Bytes& payload) {
        PresenterNames presenter;
        bool present = false;
        return UnpackPresenterInfo(payload.data(), payload.size(), presenter, present) &&
               presenter.names.user == "김선생";
    }));
}

TEST_F(TeacherServer, TheTeacherInvitesAStudentAndStopsTheShare) {
    Start("teacher");
    auto teacher = Teacher();
    auto student = Join("127.0.0.2", "PC-12", "민수");
    auto viewer = Join("127.0.0.3", "PC-13");
    const uint32_t id = teacher->IdOf("PC-12");
    ASSERT_NE(id, 0u);

    // Under this policy a student's request is refused, and the invitation is what lets the next
    // one through. It starts nothing by itself: the student still has to send ShareRequest.
    ASSERT_TRUE(teacher->Command(TeacherCommandCode::Invite, id));
    EXPECT_EQ(student->Notice(), static_cast<uint8_t>(ShareNoticeReason::Invited));
    EXPECT_TRUE(server.ReadUntil("[선생님] 김선생 (PC-01): PC-12 (민수) 발표 요청\n"))
        << server.text;
    ASSERT_TRUE(student->Send(MessageType::ShareRequest));
    EXPECT_TRUE(student->Await(MessageType::ShareGranted));
    EXPECT_TRUE(viewer->Await(MessageType::ShareActive));
    // The invitation was used up: once stopped, the student is refused again.
    ASSERT_TRUE(teacher->Command(TeacherCommandCode::StopShare));
    // The student gets Stopped here, not TakenOver, because no one else takes the share.
    EXPECT_EQ(student->Notice(), static_cast<uint8_t>(ShareNoticeReason::Stopped));
    EXPECT_TRUE(student->Await(MessageType::ShareIdle));
    EXPECT_TRUE(viewer->Await(MessageType::ShareIdle));
    EXPECT_TRUE(server.ReadUntil("[선생님] 김선생 (PC-01): PC-12 (민수) 공유 중지\n"))
        << server.text;
    // The same request that was granted above, now without an invitation left.
    ASSERT_TRUE(student->Send(MessageType::ShareRequest));
    EXPECT_TRUE(student->Await(MessageType::ShareDenied));
    EXPECT_EQ(student->Notice(), static_cast<uint8_t>(ShareNoticeReason::TeacherOnly));
}

// The whole byte is compared, so flags 0 matches only a rule that lifts everything. A payload that
// can't be unpacked is no rule at all and gives false for either value.
bool IsRule(const Bytes& payload, uint8_t flags) {
    uint8_t got = 0xFF;
    return UnpackViewerRule(payload.data(), payload.size(), got) && got == flags;
}

TEST_F(TeacherServer, FullScreenReachesEveryViewerAndEveryJoinerUntilReleased) {
    Start("anyone");
    auto teacher = Teacher();
    auto viewer = Join("127.0.0.2", "PC-12");
    auto presenter = Join("127.0.0.3", "PC-13");
    // A share is running, so the test covers the presenter as well as those who only watch.
    ASSERT_TRUE(presenter->Send(MessageType::ShareRequest));
    ASSERT_TRUE(presenter->Await(MessageType::ShareGranted));

    ASSERT_TRUE(teacher->Command(TeacherCommandCode::FullScreen));
    auto on = [](const Bytes& payload) { return IsRule(payload, kViewerRuleFullScreen); };
    auto off = [](const Bytes& payload) { return IsRule(payload, 0); };
    EXPECT_TRUE(viewer->Await(MessageType::ViewerRule, on));
    EXPECT_TRUE(presenter->Await(MessageType::ViewerRule, on)) << "its window decides";
    // The teacher learns of the rule through the state too, whose forced field was false in the
    // offer.
    EXPECT_TRUE(teacher->State([](const TeacherStateInfo& info) { return info.forced; }));
    EXPECT_TRUE(server.ReadUntil("[선생님] 김선생 (PC-01): 모두 전체 화면\n")) << server.text;
    // Joins after the command, so the server has to remember the rule and send it along with the
    // greeting.
    auto joiner = Join("127.0.0.4", "PC-14");
    EXPECT_TRUE(joiner->Await(MessageType::ViewerRule, on));
    // Closes the old connection first. The new Peer starts with an empty mailbox, so the rule
    // awaited next can't be the one sent before.
    viewer.reset();  // it reconnects
    viewer = Join("127.0.0.2", "PC-12");
    EXPECT_TRUE(viewer->Await(MessageType::ViewerRule, on));

    ASSERT_TRUE(teacher->Command(TeacherCommandCode::Release));
    // Releasing sends a rule with flags 0 to those connected; silence would leave their windows in
    // full screen.
    EXPECT_TRUE(viewer->Await(MessageType::ViewerRule, off));
    EXPECT_TRUE(joiner->Await(MessageType::ViewerRule, off));
    EXPECT_TRUE(server.ReadUntil("[선생님] 김선생 (PC-01): 전체 화면 해제\n")) << server.text;
    auto later = Join("127.0.0.5", "PC-15");
    // Who joins after the release is sent no rule at all, not one with flags 0.
    EXPECT_TRUE(later->NoneOf(MessageType::ViewerRule));
}

TEST_F(TeacherServer, TeacherCommandsWithoutALoginDoNothing) {
    Start("anyone");
    auto teacher = Teacher();
    auto presenter = Join("127.0.0.2", "PC-12");
    auto other = Join("127.0.0.3", "PC-13");
    ASSERT_TRUE(presenter->Send(MessageType::ShareRequest));
    ASSERT_TRUE(presenter->Await(MessageType::ShareGranted));
    // The id of the very client that sends the commands, so an Invite that was obeyed would come
    // back to it as a notice.
    const uint32_t id = teacher->IdOf("PC-13");
    // Picked for effects that can be seen: StopShare would end the presenter's share, FullScreen
    // would send a rule, and Invite a notice.
    for (TeacherCommandCode code : {TeacherCommandCode::StopShare, TeacherCommandCode::FullScreen,
                                    TeacherCommandCode::Invite, TeacherCommandCode::Allow}) {
        ASSERT_TRUE(other->Command(code, id));
    }
    // The refusal in the log proves that the server has begun to handle the commands, so the
    // silence checked below means something.
    ASSERT_TRUE(server.ReadUntil("[거부] 127.0.0.3 - 선생님 로그인 없이 선생님 명령\n"))
        << server.text;
    EXPECT_TRUE(presenter->NoneOf(MessageType::ShareIdle));
    EXPECT_TRUE(presenter->NoneOf(MessageType::ShareNotice));
    EXPECT_TRUE(other->NoneOf(MessageType::ViewerRule));
    EXPECT_TRUE(other->NoneOf(MessageType::ShareNotice));
    // Four commands were sent, but only one line may come of them.
    EXPECT_EQ(Count("선생님 로그인 없이"), 1u) << "one line a minute";
    // A command's line has a colon after the name and the login's has not, so the teacher's own
    // login doesn't match here.
    EXPECT_EQ(server.text.find("[선생님] 김선생 (PC-01):"), std::string::npos);
}

TEST_F(TeacherServer, BrokenPayloadsAreIgnored) {
    Start("anyone");
    auto teacher = Teacher();
    auto viewer = Join("127.0.0.2", "PC-12");
    // Takes the offer out of the mailbox; left there, it would fail the check below that no
    // TeacherState comes.
    ASSERT_TRUE(viewer->State([](const TeacherStateInfo&) { return true; })) << "the offer";
    // In turn: nothing, a version alone, a command cut off before its session, a version 0 in full
    // length, and a full six bytes with the code 9. The code 5 in two of them would need the
    // version 1 and four bytes of session to be read.
    const Bytes broken[] = {{}, {1}, {1, 5}, {0, 5, 0, 0, 0, 0}, {1, 9, 0, 0, 0, 0}};
    for (const Bytes& payload : broken)
        ASSERT_TRUE(teacher->Send(MessageType::TeacherCommand, payload));
    ASSERT_TRUE(teacher->Send(MessageType::TeacherLogin, {}));
    // The first byte is a valid version, which leaves 299 bytes of password, more than the 256 a
    // login may carry.
    ASSERT_TRUE(viewer->Send(MessageType::TeacherLogin, Bytes(300, 1)));
    EXPECT_TRUE(viewer->NoneOf(MessageType::ViewerRule));
    // A login that can't be read gets no answer, not even WrongPassword.
    EXPECT_TRUE(viewer->NoneOf(MessageType::TeacherState));
    EXPECT_TRUE(server.ReadUntil("[무시] 127.0.0.10 - 선생님 메시지의 형식이 잘못됨\n"))
        << server.text;
    // The teacher's connection sent six broken messages, five commands and a login, and they share
    // one line.
    EXPECT_EQ(Count("[무시] 127.0.0.10"), 1u);
    // The connection still serves.
    ASSERT_TRUE(teacher->Command(TeacherCommandCode::FullScreen));
    // Sent on the connection that carried the broken messages, so it must not have been dropped
    // and its login must still count.
    EXPECT_TRUE(viewer->Await(MessageType::ViewerRule, [](const Bytes& payload) {
        return IsRule(payload, kViewerRuleFullScreen);
    }));
}

TEST_F(TeacherServer, AnOpenLabOffersNoLoginAndLetsAnyonePresent) {
    Start("teacher", false);
    // The file asks for "teacher", but nobody can log in to an open lab, so the server says at its
    // start that it uses "anyone" instead.
    EXPECT_NE(server.text.find("[설정] presenting = teacher: 실습실이 잠겨 있지 않아 누구나 "
                               "발표할 수 있음 (anyone)\n"),
              std::string::npos)
        << server.text;
    Peer client;
    // With plainFd set, link() goes without a channel and the destructor closes the socket.
    client.plainFd = ConnectWhenReady("127.0.0.2");
    ASSERT_GE(client.plainFd, 0);
    // The greeting has to be read before the silence is checked, as anything still on the socket
    // would count as an arrival.
    ASSERT_TRUE(client.Await(MessageType::ShareIdle));
    ASSERT_TRUE(client.Send(MessageType::TeacherLogin, PackTeacherLogin(kPassword)));
    ASSERT_TRUE(client.Send(MessageType::TeacherCommand,
                            PackTeacherCommand({C(TeacherCommandCode::FullScreen), 0})));
    // Watches the socket itself, so a message of any type in answer to the login or the command
    // fails the test.
    EXPECT_TRUE(NothingArrives(client.plainFd, kQuiet)) << "no state, no rule";
    ASSERT_TRUE(client.Send(MessageType::ShareRequest));
    // Granted with no teacher in the lab, which the policy in the file would not have allowed.
    EXPECT_TRUE(client.Await(MessageType::ShareGranted));
}

// As the service runs it: systemd's LoadCredential hands the password over
// in a folder of the service's own, which comes before /etc/vantrel.
TEST_F(TeacherServer, TheServicesCredentialComesFirst) {
    const std::string folder = lab.folder.path + "/credentials";
    std::string why;
    ASSERT_TRUE(WriteTeacherPasswordFile(folder + "/teacher.pass", "다른 비밀번호", why)) << why;
    ::setenv("CREDENTIALS_DIRECTORY", folder.c_str(), 1);
    // The server takes over the environment as it is started, so the variable is needed only
    // around this call. It is removed right after, or servers started by later tests would read
    // this password too.
    Start("anyone");
    ::unsetenv("CREDENTIALS_DIRECTORY");
    auto client = Join("127.0.0.2", "PC-01", "김선생");
    // The password in /etc/vantrel is still there and valid for the other tests. That it is wrong
    // here shows the credential replaces it, so the two are not both accepted.
    ASSERT_TRUE(client->Send(MessageType::TeacherLogin, PackTeacherLogin(kPassword)));
    auto old = client->TryAnswer();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->state, static_cast<uint8_t>(TeacherStateCode::WrongPassword));
    ASSERT_TRUE(client->Send(MessageType::TeacherLogin, PackTeacherLogin("다른 비밀번호")));
    auto right = client->TryAnswer();
    ASSERT_TRUE(right);
    EXPECT_EQ(right->state, static_cast<uint8_t>(TeacherStateCode::Teacher));
}

TEST_F(TeacherServer, ABadSettingStopsTheServer) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"presenting = sometimes\n", "1번 줄 / line 1: presenting:"},
        {"# the policy\n\ncolour = blue\n", "3번 줄 / line 3: 모르는 설정 / unknown key 'colour'"},
        {"presenting\n", "1번 줄 / line 1: '키 = 값' 이 아님"},
    };
    for (const Case& c : cases) {
        // A server of its own for each text, since it ends by itself and the fixture's Start would
        // wait for a line that never comes.
        ServerProcess bad;
        bad.options = {"--config", WriteConfig(c.text), "--lab-key", lab.keyPath};
        bad.Start(true);
        EXPECT_EQ(bad.WaitExit(), 1) << c.text;
        EXPECT_NE(bad.text.find(c.line), std::string::npos) << bad.text;
    }
    ServerProcess missing;
    // A settings file named on the command line has to exist: the server reports it and ends with
    // 1, and doesn't fall back on defaults.
    missing.options = {"--config", lab.folder.path + "/none.conf"};
    missing.Start(true);
    EXPECT_EQ(missing.WaitExit(), 1);
    EXPECT_NE(missing.text.find("[오류] 설정 파일 " + lab.folder.path + "/none.conf"),
              std::string::npos)
        << missing.text;
}

}  // namespace
