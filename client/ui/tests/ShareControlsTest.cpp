// SPDX-License-Identifier: GPL-3.0-or-later
// The share controls both windows draw (ShareControls.h), through a scripted
// UiPlatform table: which buttons stand where and the title per role, what
// the share menu lists and what a pick does, and the boxes. Built for Linux
// and for Windows, so the decisions of both windows are checked in one place.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MonitorListStandIn.h"
#include "ShareControls.h"
#include "TestSockets.h"
#include "UiPlatform.h"
#include "UiTexts.h"
#include "WindowContent.h"
#include "core/ClassTeacher.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"
#include "protocol/TeacherMessages.h"

namespace {

// What the scripted toolkit was asked to do, in order.
struct Shown {
    // "show 1", "hide 2", "title ...", "focus", "repaint", "leave full screen"
    std::vector<std::string> calls;
    std::vector<std::string> boxes;  // caption: text
    std::vector<std::vector<MenuEntry>> menus;
    std::vector<void*> anchors;
    int menuChoice = 0;
    void (*whileBoxOpen)() = nullptr;
    std::string password;  // what the login dialog is typed; empty: cancelled
    std::vector<std::string> questions;
    std::vector<bool> answers;  // the yes/no prompts' answers, in turn
};
Shown shown;

// Stand-ins for the buttons and the window: 0-3 the sharing row's, 4-8
// the teacher's (login, stop, present, all full screen, release).
int buttons[9];
int window;

std::string ButtonName(void* b) {
    for (int i = 0; i < 9; ++i) {
        if (b == &buttons[i])
            return std::to_string(i);
    }
    return "?";
}

UiPlatform scripted{
    [](void*, const std::string& text, const std::string& caption, BoxIcon) {
        shown.boxes.push_back(caption + ": " + text);
        if (shown.whileBoxOpen != nullptr)
            shown.whileBoxOpen();
    },
    [](void*, void* anchor, const std::vector<MenuEntry>& entries) {
        shown.menus.push_back(entries);
        shown.anchors.push_back(anchor);
        return shown.menuChoice;
    },
    [](void* b, bool on, const ButtonRect& r) {
        shown.calls.push_back((on ? "show " : "hide ") + ButtonName(b) +
                              (on ? " at " + std::to_string(r.x) : ""));
    },
    [](void*, const std::string& title) { shown.calls.push_back("title " + title); },
    [](void*) { shown.calls.push_back("focus"); },
    [](void*) { shown.calls.push_back("repaint"); },
    [](void*) {
        shown.calls.push_back("leave full screen");
        clientState.fullScreen = false;
    },
    [](void*) {
        shown.calls.push_back("enter full screen");
        clientState.fullScreen = true;
    },
    [](void*, const std::string& caption, const std::string& prompt, std::string& password) {
        shown.calls.push_back("password " + caption + " " + prompt);
        password = shown.password;
        return !password.empty();
    },
    [](void*, const std::string& text, const std::string&) {
        shown.questions.push_back(text);
        const bool yes = !shown.answers.empty() && shown.answers.front();
        if (!shown.answers.empty())
            shown.answers.erase(shown.answers.begin());
        return yes;
    },
};

struct ShareControlsTest : ::testing::Test {
    SocketPair server;  // b is the server's end

    void SetUp() override {
        ResetClientStateForTesting();
        SetStandInMonitors({{1920, 1080}, {1280, 1024}, {2560, 1440}});
        shown = Shown{};
        clientState.shareButton = &buttons[0];
        clientState.changeMonitorButton = &buttons[1];
        clientState.stopShareButton = &buttons[2];
        clientState.mainWindow = &window;
        PublishServerSocket(server.a);
        server.a = -1;  // closed by CloseServerSocket
        clientState.connected = true;
    }
    void TearDown() override {
        CloseServerSocket();
        ResetClientStateForTesting();
    }
    // The message types the client wrote, none pending: empty.
    std::vector<uint8_t> Sent() {
        std::vector<uint8_t> types;
        while (auto m = ReadMessage(server.b, std::chrono::milliseconds(50)))
            types.push_back(m->type);
        return types;
    }
    // The messages the client wrote, whole.
    std::vector<Message> SentMessages() {
        std::vector<Message> messages;
        while (auto m = ReadMessage(server.b, std::chrono::milliseconds(50)))
            messages.push_back(*m);
        return messages;
    }
    void UseTeacherButtons() {
        clientState.viewCodeButton = &buttons[3];
        clientState.teacherLoginButton = &buttons[4];
        clientState.teacherStopButton = &buttons[5];
        clientState.teacherPresentButton = &buttons[6];
        clientState.teacherForceButton = &buttons[7];
        clientState.teacherReleaseButton = &buttons[8];
    }
    static void Receive(MessageType type, const std::vector<uint8_t>& payload = {}) {
        HandleServerMessage(static_cast<uint8_t>(type), payload);
    }
    static void ReceiveTeacherState(TeacherStateCode state, bool forced = false) {
        Receive(MessageType::TeacherState,
                PackTeacherState(
                    {static_cast<uint8_t>(state), static_cast<uint8_t>(SharePolicy::Ask), forced}));
    }
    // The buttons shown ("show N at X" calls) after a redraw.
    std::vector<std::string> ShownButtons() {
        shown.calls.clear();
        UpdateTitleAndButtons();
        std::vector<std::string> on;
        for (const std::string& call : shown.calls) {
            if (call.rfind("show ", 0) == 0)
                on.push_back(call.substr(5, call.find(' ', 5) - 5));
        }
        return on;
    }
};

}  // namespace

UiPlatform ToolkitUiPlatform() {
    return scripted;
}

TEST_F(ShareControlsTest, ButtonsAndTitleFollowTheRole) {
    struct Case {
        ShareRole role;
        bool connected;
        std::vector<std::string> calls;
    };
    const std::string sharing = "실습실 화면 공유 - [공유 중: 모니터 2 (1280x1024, 오른쪽)]";
    const Case cases[] = {
        {ShareRole::Idle,
         false,
         {"hide 1", "hide 2", "show 0 at 10", std::string("title ") + ui_text::kTitleSearching,
          "repaint"}},
        {ShareRole::Idle,
         true,
         {"hide 1", "hide 2", "show 0 at 10", std::string("title ") + ui_text::kTitleIdleConnected,
          "repaint"}},
        // Hidden before shown, so two buttons never overlap for a moment.
        {ShareRole::Sharing,
         true,
         {"hide 0", "show 1 at 10", "show 2 at 155", "title " + sharing, "repaint"}},
        {ShareRole::Viewing,
         true,
         {"hide 0", "hide 1", "hide 2", std::string("title ") + ui_text::kTitleViewing, "focus",
          "repaint"}},
    };
    clientState.selectedMonitor = 1;
    for (const Case& c : cases) {
        shown.calls.clear();
        clientState.role = c.role;
        clientState.connected = c.connected;
        UpdateTitleAndButtons();
        EXPECT_EQ(shown.calls, c.calls) << static_cast<int>(c.role) << " " << c.connected;
    }
}

TEST_F(ShareControlsTest, MenuPickStartsSwitchesOrDoesNothing) {
    clientState.selectedMonitor = 1;
    shown.menuChoice = kMenuIdBase + 2;
    HandleCommand(kShareButtonId);
    ASSERT_EQ(shown.menus.size(), 1u);
    EXPECT_EQ(shown.anchors[0], clientState.shareButton);
    ASSERT_EQ(shown.menus[0].size(), 3u);
    EXPECT_EQ(shown.menus[0][2].text, "모니터 3 (2560x1440, 오른쪽 2번째)");
    EXPECT_EQ(shown.menus[0][2].id, kMenuIdBase + 2);
    for (const MenuEntry& e : shown.menus[0])
        EXPECT_FALSE(e.checked) << "nothing is checked before a share";
    EXPECT_EQ(clientState.selectedMonitor, 2);
    EXPECT_EQ(Sent(), std::vector<uint8_t>{static_cast<uint8_t>(MessageType::ShareRequest)});

    // While sharing: the current monitor is checked, a pick restarts the
    // capture session and sends nothing.
    clientState.role = ShareRole::Sharing;
    const uint64_t generation = clientState.shareGeneration;
    shown.menuChoice = kMenuIdBase;
    HandleCommand(kChangeMonitorButtonId);
    EXPECT_EQ(shown.anchors[1], clientState.changeMonitorButton);
    EXPECT_TRUE(shown.menus[1][2].checked);
    EXPECT_EQ(clientState.selectedMonitor, 0);
    EXPECT_EQ(clientState.shareGeneration, generation + 1);
    EXPECT_TRUE(Sent().empty());

    // Dismissed or out of range: nothing changes.
    for (int choice : {0, kMenuIdBase + 3, kMenuIdBase - 1}) {
        shown.menuChoice = choice;
        HandleCommand(kChangeMonitorButtonId);
        EXPECT_EQ(clientState.selectedMonitor, 0);
        EXPECT_EQ(clientState.shareGeneration, generation + 1);
    }
    HandleCommand(kStopShareButtonId);
    EXPECT_EQ(Sent(), std::vector<uint8_t>{static_cast<uint8_t>(MessageType::ShareStop)});
    EXPECT_TRUE(shown.boxes.empty());
}

TEST_F(ShareControlsTest, BoxesAndTheirGuards) {
    clientState.connected = false;
    HandleCommand(kShareButtonId);
    clientState.connected = true;
    SetStandInMonitors({});
    HandleCommand(kShareButtonId);
    EXPECT_TRUE(shown.menus.empty());
    // A refusal that arrives while the refusal box is open shows no second.
    shown.whileBoxOpen = [] {
        shown.whileBoxOpen = nullptr;
        HandleAppMessage(WM_APP_SHARE_DENIED);
    };
    HandleAppMessage(WM_APP_SHARE_DENIED);
    HandleAppMessage(WM_APP_SHARE_DENIED);
    HandleAppMessage(WM_APP_CAPTURE_FAILED);
    ASSERT_EQ(shown.boxes.size(), 5u);
    EXPECT_EQ(shown.boxes[0], std::string(ui_text::kCaptionNotice) + ": " + ui_text::kNotConnected);
    EXPECT_EQ(shown.boxes[1], std::string(ui_text::kCaptionError) + ": " + ui_text::kNoMonitors);
    EXPECT_EQ(shown.boxes[2], std::string(ui_text::kCaptionNotice) + ": " + ui_text::kShareDenied);
    EXPECT_EQ(shown.boxes[3], shown.boxes[2]) << "the next refusal after the box closed";
    EXPECT_EQ(shown.boxes[4].rfind(ui_text::kCaptionShareFailed, 0), 0u);
}

// A viewer in full screen comes back to its window when the share it watched
// ends; full screen taken in any other role, or while still viewing, stays.
TEST_F(ShareControlsTest, FullScreenEndsWithTheViewing) {
    struct Case {
        ShareRole from, to;
        bool fullScreen;
        bool leaves;
    };
    const Case cases[] = {
        {ShareRole::Viewing, ShareRole::Idle, true, true},
        {ShareRole::Viewing, ShareRole::Sharing, true, true},
        {ShareRole::Viewing, ShareRole::Idle, false, false},
        {ShareRole::Viewing, ShareRole::Viewing, true, false},
        {ShareRole::Idle, ShareRole::Idle, true, false},
        {ShareRole::Sharing, ShareRole::Idle, true, false},
        {ShareRole::Idle, ShareRole::Viewing, true, false},
    };
    for (const Case& c : cases) {
        clientState.role = c.from;
        clientState.fullScreen = false;
        UpdateTitleAndButtons();
        clientState.fullScreen = c.fullScreen;
        clientState.role = c.to;
        shown.calls.clear();
        HandleAppMessage(WM_APP_STATE_CHANGED);
        const bool left = !shown.calls.empty() && shown.calls.front() == "leave full screen";
        EXPECT_EQ(left, c.leaves) << static_cast<int>(c.from) << " to " << static_cast<int>(c.to)
                                  << " full " << c.fullScreen;
        EXPECT_EQ(clientState.fullScreen, c.fullScreen && !c.leaves);
        EXPECT_EQ(std::count(shown.calls.begin(), shown.calls.end(), "leave full screen"),
                  c.leaves ? 1 : 0);
    }
}

// A locked lab's server sends the presenter the browsers' code: the title
// shows it while presenting, with the button that asks for a new one; a
// malformed code is passed by, and an open lab, which sends none, keeps the
// title and buttons as they are.
TEST_F(ShareControlsTest, PresenterSeesTheViewCodeAndAsksForANewOne) {
    clientState.viewCodeButton = &buttons[3];
    clientState.selectedMonitor = 1;
    const std::string sharing = "실습실 화면 공유 - [공유 중: 모니터 2 (1280x1024, 오른쪽)]";
    auto code = [](const std::string& digits) {
        return std::vector<uint8_t>(digits.begin(), digits.end());
    };

    clientState.role = ShareRole::Sharing;
    UpdateTitleAndButtons();
    EXPECT_EQ(shown.calls,
              (std::vector<std::string>{"hide 0", "hide 3", "show 1 at 10", "show 2 at 155",
                                        "title " + sharing, "repaint"}))
        << "an open lab";

    for (const char* bad : {"12345", "1234567", "12a456", ""})
        HandleServerMessage(static_cast<uint8_t>(MessageType::ViewCode), code(bad));
    EXPECT_EQ(CopyViewCode(), "");
    HandleServerMessage(static_cast<uint8_t>(MessageType::ViewCode), code("042917"));
    shown.calls.clear();
    UpdateTitleAndButtons();
    EXPECT_EQ(shown.calls, (std::vector<std::string>{
                               "hide 0", "show 1 at 10", "show 2 at 155", "show 3 at 275",
                               "title " + sharing + " 브라우저 보기 코드: 042917", "repaint"}));
    HandleCommand(kViewCodeButtonId);
    EXPECT_EQ(Sent(), std::vector<uint8_t>{static_cast<uint8_t>(MessageType::ViewCodeRenew)});

    // Only a presenter shows it.
    clientState.role = ShareRole::Viewing;
    shown.calls.clear();
    UpdateTitleAndButtons();
    EXPECT_EQ(shown.calls, (std::vector<std::string>{"hide 0", "hide 1", "hide 2", "hide 3",
                                                     std::string("title ") + ui_text::kTitleViewing,
                                                     "focus", "repaint"}));
    // A new share starts without the last one's code, until the server sends it.
    clientState.shareRequestPending = true;
    HandleServerMessage(static_cast<uint8_t>(MessageType::ShareGranted), {});
    EXPECT_EQ(CopyViewCode(), "");
}

// The login is offered only on a locked lab's connection whose server
// offered it; the logged-in teacher gets the stop, present and full-screen
// buttons (the stop of a teacher's own share is the sharing row's).
TEST_F(ShareControlsTest, TeacherButtonsFollowTheServersWord) {
    UseTeacherButtons();
    struct Case {
        bool locked;
        TeacherStateCode state;  // None: no TeacherState at all
        bool forced;
        ShareRole role;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {false, TeacherStateCode::NoTeacher, false, ShareRole::Idle, {"0"}},
        {true, TeacherStateCode::NoTeacher, false, ShareRole::Idle, {"0"}},
        // An open lab's server that says otherwise is not believed.
        {false, TeacherStateCode::LoginOffered, false, ShareRole::Idle, {"0"}},
        {true, TeacherStateCode::LoginOffered, false, ShareRole::Idle, {"0", "4"}},
        {true, TeacherStateCode::LoginOffered, false, ShareRole::Viewing, {"4"}},
        {true, TeacherStateCode::WrongPassword, false, ShareRole::Idle, {"0", "4"}},
        {true, TeacherStateCode::TooManyTries, false, ShareRole::Idle, {"0", "4"}},
        {true, TeacherStateCode::Teacher, false, ShareRole::Idle, {"0", "5", "6", "7"}},
        {true, TeacherStateCode::Teacher, true, ShareRole::Viewing, {"5", "6", "8"}},
        {true, TeacherStateCode::Teacher, false, ShareRole::Sharing, {"1", "2", "6", "7"}},
    };
    for (const Case& c : cases) {
        ResetClassView();
        clientState.lab.mode = c.locked ? LabMode::Locked : LabMode::Open;
        clientState.role = c.role;
        if (c.state != TeacherStateCode::NoTeacher)
            ReceiveTeacherState(c.state, c.forced);
        EXPECT_EQ(ShownButtons(), c.buttons) << c.locked << " state " << static_cast<int>(c.state)
                                             << " role " << static_cast<int>(c.role);
    }
    clientState.role = ShareRole::Idle;
    clientState.connected = false;
    EXPECT_EQ(ShownButtons(), std::vector<std::string>{"0"}) << "nothing while unconnected";
}

// The password goes out once as TeacherLogin; a cancelled dialog sends
// nothing; the server's answer to a wrong one shows in a box.
TEST_F(ShareControlsTest, TeacherLoginSendsThePasswordAndShowsTheAnswer) {
    UseTeacherButtons();
    clientState.lab.mode = LabMode::Locked;
    ReceiveTeacherState(TeacherStateCode::LoginOffered);
    HandleCommand(kTeacherLoginButtonId);
    EXPECT_TRUE(Sent().empty()) << "cancelled";
    shown.password = "분필 chalk";
    HandleCommand(kTeacherLoginButtonId);
    std::vector<Message> sent = SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, static_cast<uint8_t>(MessageType::TeacherLogin));
    std::string password;
    ASSERT_TRUE(UnpackTeacherLogin(sent[0].payload.data(), sent[0].payload.size(), password));
    EXPECT_EQ(password, "분필 chalk");
    EXPECT_EQ(std::count(shown.calls.begin(), shown.calls.end(),
                         std::string("password ") + ui_text::kTeacherLoginButton + " " +
                             ui_text::kTeacherLoginPrompt),
              2);

    const struct {
        TeacherStateCode state;
        const char* box;  // null: none
    } answers[] = {{TeacherStateCode::WrongPassword, ui_text::kTeacherWrongPassword},
                   {TeacherStateCode::TooManyTries, ui_text::kTeacherTooManyTries},
                   {TeacherStateCode::Teacher, nullptr}};
    for (const auto& a : answers) {
        shown.boxes.clear();
        ReceiveTeacherState(a.state);
        HandleAppMessage(WM_APP_TEACHER_NEWS);
        EXPECT_EQ(
            shown.boxes,
            a.box ? std::vector<std::string>{std::string(ui_text::kCaptionTeacher) + ": " + a.box}
                  : std::vector<std::string>{})
            << static_cast<int>(a.state);
    }
}

// The logged-in teacher's commands, and the machines its menu offers: the
// students, not teachers or browsers.
TEST_F(ShareControlsTest, TeacherCommandsNameTheirStudent) {
    UseTeacherButtons();
    clientState.lab.mode = LabMode::Locked;
    ReceiveTeacherState(TeacherStateCode::Teacher);
    const std::vector<RosterEntry> roster = {
        {7, kRosterTeacher, "김선생", "PC-01", "10.0.0.1"},
        {12, 0, "학생 이름", "PC-12", "10.0.0.12"},
        {13, kRosterBrowser, "", "", "10.0.0.50"},
        {14, kRosterPresenting, "", "", "10.0.0.14"},
    };
    Receive(MessageType::ClassRoster, PackClassRoster(roster));
    shown.menuChoice = kRosterMenuIdBase + 1;
    HandleCommand(kTeacherPresentButtonId);
    ASSERT_EQ(shown.menus.size(), 1u);
    EXPECT_EQ(shown.anchors[0], clientState.teacherPresentButton);
    ASSERT_EQ(shown.menus[0].size(), 2u);
    EXPECT_EQ(shown.menus[0][0].text, "PC-12 (학생 이름)");
    EXPECT_FALSE(shown.menus[0][0].checked);
    EXPECT_EQ(shown.menus[0][1].text, "10.0.0.14");
    EXPECT_TRUE(shown.menus[0][1].checked) << "the one presenting";

    shown.menuChoice = 0;
    HandleCommand(kTeacherPresentButtonId);  // dismissed: nothing
    HandleCommand(kTeacherStopButtonId);
    HandleCommand(kTeacherForceButtonId);
    HandleCommand(kTeacherReleaseButtonId);
    const struct {
        TeacherCommandCode command;
        uint32_t id;
    } expected[] = {{TeacherCommandCode::Invite, 12},
                    {TeacherCommandCode::StopShare, 0},
                    {TeacherCommandCode::FullScreen, 0},
                    {TeacherCommandCode::Release, 0}};
    std::vector<Message> sent = SentMessages();
    ASSERT_EQ(sent.size(), std::size(expected));
    for (size_t i = 0; i < sent.size(); ++i) {
        TeacherCommandInfo m;
        EXPECT_EQ(sent[i].type, static_cast<uint8_t>(MessageType::TeacherCommand));
        ASSERT_TRUE(UnpackTeacherCommand(sent[i].payload.data(), sent[i].payload.size(), m));
        EXPECT_EQ(m.command, static_cast<uint8_t>(expected[i].command)) << i;
        EXPECT_EQ(m.session, expected[i].id) << i;
    }
    // Nobody to ask: a box says so.
    Receive(MessageType::ClassRoster, PackClassRoster({roster[0], roster[2]}));
    HandleCommand(kTeacherPresentButtonId);
    EXPECT_EQ(shown.menus.size(), 2u);
    EXPECT_EQ(shown.boxes, std::vector<std::string>{std::string(ui_text::kCaptionTeacher) + ": " +
                                                    ui_text::kTeacherNoStudents});
}

// Under the ask policy each request is put to the teacher once, answered
// either way; a student who asks again is asked about again.
TEST_F(ShareControlsTest, TeacherAnswersEachRequest) {
    UseTeacherButtons();
    clientState.lab.mode = LabMode::Locked;
    ReceiveTeacherState(TeacherStateCode::Teacher);
    RosterEntry twelve{12, kRosterAsking, "학생 이름", "PC-12", "10.0.0.12"};
    RosterEntry thirteen{13, kRosterAsking, "", "PC-13", "10.0.0.13"};
    shown.answers = {true, false};
    Receive(MessageType::ClassRoster, PackClassRoster({twelve, thirteen}));
    HandleAppMessage(WM_APP_TEACHER_NEWS);
    HandleAppMessage(WM_APP_TEACHER_NEWS);  // the same requests: no new prompt
    EXPECT_EQ(shown.questions,
              (std::vector<std::string>{"PC-12 (학생 이름) 님이 화면 공유를 요청합니다",
                                        "PC-13 님이 화면 공유를 요청합니다"}));
    std::vector<Message> sent = SentMessages();
    ASSERT_EQ(sent.size(), 2u);
    TeacherCommandInfo allow, deny;
    ASSERT_TRUE(UnpackTeacherCommand(sent[0].payload.data(), sent[0].payload.size(), allow));
    ASSERT_TRUE(UnpackTeacherCommand(sent[1].payload.data(), sent[1].payload.size(), deny));
    EXPECT_EQ(allow.command, static_cast<uint8_t>(TeacherCommandCode::Allow));
    EXPECT_EQ(allow.session, 12u);
    EXPECT_EQ(deny.command, static_cast<uint8_t>(TeacherCommandCode::Deny));
    EXPECT_EQ(deny.session, 13u);

    twelve.flags = 0;
    Receive(MessageType::ClassRoster, PackClassRoster({twelve}));
    HandleAppMessage(WM_APP_TEACHER_NEWS);
    twelve.flags = kRosterAsking;
    shown.answers = {false};
    Receive(MessageType::ClassRoster, PackClassRoster({twelve}));
    HandleAppMessage(WM_APP_TEACHER_NEWS);
    EXPECT_EQ(shown.questions.size(), 3u);
    EXPECT_EQ(SentMessages().size(), 1u);
}

// A student's window: the wait, each refusal's reason in the refusal box
// (the notice comes right behind ShareDenied), the teacher ending the share,
// and the invitation, which asks for the selected monitor at once.
TEST_F(ShareControlsTest, StudentSeesTheTeachersAnswers) {
    clientState.lab.mode = LabMode::Locked;
    ReceiveTeacherState(TeacherStateCode::LoginOffered);
    struct Case {
        ShareNoticeReason reason;
        const char* box;
    };
    const Case cases[] = {{ShareNoticeReason::NoTeacher, ui_text::kDeniedNoTeacher},
                          {ShareNoticeReason::DeniedByTeacher, ui_text::kDeniedByTeacher},
                          {ShareNoticeReason::TeacherOnly, ui_text::kDeniedTeacherOnly}};
    for (const Case& c : cases) {
        shown.boxes.clear();
        RequestShare();
        Receive(MessageType::ShareNotice,
                PackShareNotice(static_cast<uint8_t>(ShareNoticeReason::Waiting)));
        EXPECT_STREQ(StatusNotice(), ui_text::kWaitingForTeacher);
        Receive(MessageType::ShareDenied);
        Receive(MessageType::ShareNotice, PackShareNotice(static_cast<uint8_t>(c.reason)));
        HandleAppMessage(WM_APP_SHARE_DENIED);
        EXPECT_EQ(shown.boxes,
                  std::vector<std::string>{std::string(ui_text::kCaptionNotice) + ": " + c.box});
        EXPECT_EQ(StatusNotice(), nullptr);
    }
    // A refusal without a reason behind it is the plain one.
    shown.boxes.clear();
    Receive(MessageType::ShareDenied);
    Receive(MessageType::ShareIdle);
    HandleAppMessage(WM_APP_SHARE_DENIED);
    EXPECT_EQ(shown.boxes, std::vector<std::string>{std::string(ui_text::kCaptionNotice) + ": " +
                                                    ui_text::kShareDenied});

    for (auto [reason, text] :
         {std::pair{ShareNoticeReason::Stopped, ui_text::kStoppedByTeacher},
          std::pair{ShareNoticeReason::TakenOver, ui_text::kTeacherTookOver}}) {
        shown.boxes.clear();
        Receive(MessageType::ShareNotice, PackShareNotice(static_cast<uint8_t>(reason)));
        HandleAppMessage(WM_APP_TEACHER_NEWS);
        HandleAppMessage(WM_APP_TEACHER_NEWS);
        EXPECT_EQ(shown.boxes,
                  std::vector<std::string>{std::string(ui_text::kCaptionTeacher) + ": " + text});
    }
    Sent();
    Receive(MessageType::ShareNotice,
            PackShareNotice(static_cast<uint8_t>(ShareNoticeReason::Invited)));
    EXPECT_EQ(Sent(), std::vector<uint8_t>{static_cast<uint8_t>(MessageType::ShareRequest)});
    EXPECT_TRUE(clientState.shareRequestPending);
    Receive(MessageType::ShareGranted);
    EXPECT_EQ(clientState.role, ShareRole::Sharing);
}

// "모두 전체 화면": a viewer goes full screen and stays (the windows' keys
// ask FullScreenHeldByTeacher first), its title says whose choice it is,
// and it comes back to its window when released; the teacher and the
// presenter are not held, and full screen the user chose stays the user's.
TEST_F(ShareControlsTest, TeachersFullScreenHoldsViewersOnly) {
    auto rule = [](bool on) {
        Receive(MessageType::ViewerRule, PackViewerRule(on ? kViewerRuleFullScreen : 0));
    };
    clientState.role = ShareRole::Viewing;
    rule(true);
    UpdateTitleAndButtons();
    EXPECT_EQ(shown.calls.front(), "enter full screen");
    EXPECT_TRUE(clientState.fullScreen);
    EXPECT_TRUE(FullScreenHeldByTeacher());
    EXPECT_NE(std::find(shown.calls.begin(), shown.calls.end(),
                        std::string("title ") + ui_text::kTitleViewingForced),
              shown.calls.end());
    shown.calls.clear();
    UpdateTitleAndButtons();
    EXPECT_EQ(std::count(shown.calls.begin(), shown.calls.end(), "enter full screen"), 0);
    rule(false);
    shown.calls.clear();
    UpdateTitleAndButtons();
    EXPECT_EQ(shown.calls.front(), "leave full screen");
    EXPECT_FALSE(clientState.fullScreen);
    EXPECT_FALSE(FullScreenHeldByTeacher());

    // The user's own full screen, then the rule, then its release: still full.
    clientState.fullScreen = true;
    rule(true);
    rule(false);
    shown.calls.clear();
    UpdateTitleAndButtons();
    EXPECT_TRUE(clientState.fullScreen);
    clientState.fullScreen = false;

    clientState.lab.mode = LabMode::Locked;
    rule(true);
    for (ShareRole role : {ShareRole::Sharing, ShareRole::Idle}) {
        clientState.role = role;
        shown.calls.clear();
        UpdateTitleAndButtons();
        EXPECT_FALSE(clientState.fullScreen) << static_cast<int>(role);
        EXPECT_FALSE(FullScreenHeldByTeacher());
    }
    clientState.role = ShareRole::Viewing;
    ReceiveTeacherState(TeacherStateCode::Teacher, true);
    shown.calls.clear();
    UpdateTitleAndButtons();
    EXPECT_FALSE(clientState.fullScreen) << "the teacher";
    EXPECT_FALSE(FullScreenHeldByTeacher());
}
