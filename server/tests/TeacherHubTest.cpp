// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher login's try limit on a hub whose clock the test moves: five
// tries a minute per address, then "too many tries" whatever the password,
// until the minute is over. The password check is the real one (PBKDF2,
// 600,000 rounds), so each try takes a moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "HubTestSupport.h"
#include "TestSockets.h"
#include "protocol/TeacherMessages.h"
#include "relay/RelayHub.h"
#include "relay/TeacherHub.h"
#include "teacher/TeacherPassword.h"

namespace {

const char kPassword[] = "칠판 지우개";

// The state in the newest TeacherState queued for session (taken off), or -1.
int TakeState(ClientSession& session) {
    std::lock_guard<std::mutex> lock(session.mutex);
    int state = -1;
    for (const auto& [type, payload] : session.noteQueue) {
        TeacherStateInfo info;
        if (type == T(MessageType::TeacherState) &&
            UnpackTeacherState(payload->data(), payload->size(), info))
            state = info.state;
    }
    session.noteQueue.clear();
    return state;
}

struct LockedHub : ::testing::Test {
    ConsoleCapture console;
    ManualClock clock;
    RelayHub hub;
    void SetUp() override {
        clock.Install(hub);
        hub.teacher.offered = true;
        ASSERT_TRUE(MakeTeacherPasswordLine(kPassword, hub.teacher.passwordLine));
    }
    // A registered session of a locked lab's connection from peer.
    std::shared_ptr<ClientSession> Join(const std::string& peer) {
        auto session = CreateSession(-1, peer);
        session->locked = true;
        RegisterSession(hub, session);
        EXPECT_EQ(TakeState(*session), static_cast<int>(TeacherStateCode::LoginOffered));
        return session;
    }
    int Try(const std::shared_ptr<ClientSession>& session, const std::string& password) {
        const auto packed = PackTeacherLogin(password);
        PayloadBytes payload(packed.begin(), packed.end());
        HandleTeacherLogin(hub, session, payload);
        EXPECT_TRUE(std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0; }))
            << "the password is not left in the received payload";
        return TakeState(*session);
    }
    ~LockedHub() override {
        for (const auto& session : hub.sessions)
            CloseSession(*session);
    }
};

constexpr int kWrong = static_cast<int>(TeacherStateCode::WrongPassword);
constexpr int kTooMany = static_cast<int>(TeacherStateCode::TooManyTries);
constexpr int kTeacher = static_cast<int>(TeacherStateCode::Teacher);

TEST_F(LockedHub, TheMinuteOfTriesEndsByTheClock) {
    auto first = Join("10.0.0.7");
    auto second = Join("10.0.0.7");  // the same machine again: one count
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Try(first, "wrong"), kWrong) << i;
    clock.AdvanceMs(59'000);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Try(second, "wrong"), kWrong) << i;
    EXPECT_EQ(Try(second, kPassword), kTooMany) << "the sixth within the minute";
    EXPECT_EQ(console.CountOf("[거부] 10.0.0.7 - 선생님 비밀번호 5번 틀림\n"), 1);
    clock.AdvanceMs(999);
    EXPECT_EQ(Try(first, kPassword), kTooMany) << "59.999 s after the first try";
    clock.AdvanceMs(1);
    EXPECT_EQ(Try(first, kPassword), kTeacher) << "a minute after the first try";
    EXPECT_EQ(console.CountOf("[선생님] 10.0.0.7 로그인\n"), 1);
    // A teacher's try again costs nothing and says it is the teacher.
    EXPECT_EQ(Try(first, "wrong"), kTeacher);
}

TEST_F(LockedHub, AddressesCountApart) {
    auto a = Join("10.0.0.8");
    auto b = Join("10.0.0.9");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Try(a, "wrong"), kWrong);
    EXPECT_EQ(Try(a, kPassword), kTooMany);
    EXPECT_EQ(Try(b, kPassword), kTeacher);
}

}  // namespace
