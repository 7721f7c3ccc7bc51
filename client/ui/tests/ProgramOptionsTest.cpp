// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of both real programs and of the programs run by hand
// (the demo, the discovery probe, the benchmarks). Runs in a private network
// namespace (scripts/netns-run.sh), so the fixed ports can be checked: a
// program that answered an option must not have started serving. The client
// runs with no display and the X platform, where starting the toolkit would
// end with exit code 1, so exit codes 0 and 2 also show that no window was
// attempted; its empty state folder shows that nothing was logged.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestSupport.h"

namespace {

// True when this namespace has nobody on the stream or the discovery port.
bool PortsFree() {
    bool free = true;
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int fd = ::socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(type == SOCK_STREAM ? 9520 : 9521);
        free = free && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
    }
    return free;
}

std::string Usage(const std::string& name) {
    return "사용법 / usage: " + name + " [--help | --version]\n";
}

struct Case {
    std::string program;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> outHas;  // empty: stdout must be empty
    std::string err;
};

TEST(ProgramOptions, AnswersWithoutStartingAnything) {
    const std::string server = SERVER_PATH, client = CLIENT_PATH;
    TempDir state;
    const std::string logPath = state.path + "vantrel/VantrelClient.log";
    const std::string version = std::string(" ") + VANTREL_VERSION + "\n";
    const Case cases[] = {
        {server,
         {"--help"},
         0,
         {"vantrel-server", "9520/tcp", "9521/udp", "journalctl -u vantrel-server"},
         ""},
        {server, {"--version"}, 0, {"Server" + version, "GPL-3.0-or-later"}, ""},
        {server, {"--verbose"}, 2, {}, Usage("Server")},
        {server, {"-h"}, 2, {}, Usage("Server")},
        {server, {"--help", "--version"}, 2, {}, Usage("Server")},
        {server, {""}, 2, {}, Usage("Server")},
        {client,
         {"--help"},
         0,
         {"vantrel-client", "9520/tcp", "9521/udp", "server_ip.txt", "--multicast",
          "\"Multicast: the video comes from the group\"", logPath},
         ""},
        {client, {"--version"}, 0, {"Client" + version, "GPL-3.0-or-later"}, ""},
        {client, {"--Help"}, 2, {}, Usage("Client")},
        // the toolkit's own options are not passed on either
        {client, {"-platform", "offscreen"}, 2, {}, Usage("Client")},
        {client, {"192.168.0.10"}, 2, {}, Usage("Client")},
        // the lab key option is taken out before the rest is answered
        {client,
         {"--lab-key", "/nowhere/lab.key", "--help"},
         0,
         {"--lab-key FILE", "VANTREL_LAB_KEY", "/etc/vantrel/lab.key"},
         ""},
        {client, {"--lab-key=/nowhere/lab.key", "--version"}, 0, {"Client" + version}, ""},
        {client, {"--lab-key"}, 2, {}, Usage("Client")},
        {client, {"--lab-key", ""}, 2, {}, Usage("Client")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.program + " " + (c.args.empty() ? "" : c.args[0]) +
                     (c.args.size() > 1 ? " " + c.args[1] : ""));
        ProgramRun run = RunProgramFor(
            argv,
            {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb", "XDG_STATE_HOME=" + state.path},
            std::chrono::seconds(20));
        ASSERT_TRUE(run.ended) << "still running: it started instead of answering";
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, c.err);
        if (c.outHas.empty()) {
            EXPECT_EQ(run.out, "");
        }
        for (const std::string& text : c.outHas)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << " missing in:\n" << run.out;
        EXPECT_TRUE(PortsFree());
        EXPECT_FALSE(std::filesystem::exists(state.path + "vantrel")) << "the client logged";
    }
}

// The programs a user runs by hand, as far as this build has them: both
// programs, the demo, the discovery probe and the benchmarks (HAND_PROGRAMS,
// paths separated by ':').
std::vector<std::string> HandPrograms() {
    const char* list = std::getenv("HAND_PROGRAMS");
    std::vector<std::string> paths;
    std::stringstream in(list != nullptr ? list : "");
    for (std::string path; std::getline(in, path, ':');) {
        if (!path.empty())
            paths.push_back(path);
    }
    return paths;
}

struct HandCase {
    std::vector<std::string> args;
    int exitCode;
    bool usageOnOut;  // the help on standard output, else a short complaint on standard error
};

// Each program runs in an empty folder of its own, which it must leave empty.
TEST(ProgramOptions, EveryHandProgramAnswersHelpAndRefusesWhatItDoesNotKnow) {
    const std::vector<std::string> programs = HandPrograms();
    ASSERT_GE(programs.size(), 4u) << "HAND_PROGRAMS is not set";
    const HandCase cases[] = {
        {{"--help"}, 0, true},
        {{"--no-such-option"}, 2, false},
        {{"-x"}, 2, false},
        {{"1", "2", "3", "4", "5", "6", "7"}, 2, false},
    };
    for (const std::string& program : programs) {
        for (const HandCase& c : cases) {
            SCOPED_TRACE(program + " " + c.args[0]);
            TempDir state, cwd;
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            ProgramRun run = RunProgramFor(argv,
                                           {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
                                            "XDG_STATE_HOME=" + state.path},
                                           std::chrono::seconds(20), cwd.path);
            EXPECT_TRUE(run.ended) << "still running: it started instead of answering";
            if (!run.ended)
                continue;
            EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
            const std::string& usage = c.usageOnOut ? run.out : run.err;
            EXPECT_NE(usage.find("usage"), std::string::npos) << run.out << run.err;
            if (c.usageOnOut) {
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.out, "");
                // what was wrong and the usage line, or the usage line alone
                EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
            }
            EXPECT_TRUE(PortsFree());
            EXPECT_TRUE(std::filesystem::is_empty(cwd.path)) << "it wrote into its folder";
            EXPECT_TRUE(std::filesystem::is_empty(state.path)) << "it wrote its state";
        }
    }
}

// A program's own refusals, where this build has the program: a missing
// argument or value, an unknown mode.
TEST(ProgramOptions, HandProgramsRefuseMissingArgumentsAndValues) {
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string complaint;
    } cases[] = {
        {"HeadlessDemo", {}, "HeadlessDemo: too few arguments\n"},
        {"e2e_latency", {"--changes", "100", "--runs"}, "e2e_latency: --runs needs a value\n"},
        {"browser_viewer_bench", {"fast"}, "browser_viewer_bench: unknown mode fast\n"},
    };
    int ran = 0;
    for (const auto& c : cases) {
        for (const std::string& program : HandPrograms()) {
            if (std::filesystem::path(program).filename() != c.name)
                continue;
            SCOPED_TRACE(c.name);
            ++ran;
            TempDir cwd;
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            ProgramRun run = RunProgramFor(argv, {}, std::chrono::seconds(20), cwd.path);
            ASSERT_TRUE(run.ended) << "still running: it started instead of answering";
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.err.rfind(c.complaint, 0), 0u) << run.err;
            EXPECT_NE(run.err.find("usage: " + c.name), std::string::npos) << run.err;
            EXPECT_TRUE(std::filesystem::is_empty(cwd.path));
        }
    }
    EXPECT_GE(ran, 1) << "none of the programs is in this build";
}

// Without a display, the client says so in both languages and how to start
// it, before the toolkit could print its own English advice; the log has its
// start line, which names no Windows part.
TEST(ProgramOptions, ClientWithoutAGraphicalSessionSaysHowToStartIt) {
    const std::string noSession =
        "그래픽 세션(데스크톱)을 찾지 못해 창을 열 수 없습니다: DISPLAY 와 WAYLAND_DISPLAY 가\n"
        "없거나 연결되지 않습니다. 데스크톱에 로그인해서 실행하거나, 데스크톱 세션 안의\n"
        "터미널에서 실행해 주세요. 화면 없이 시험하려면: QT_QPA_PLATFORM=offscreen\n"
        "No graphical session was found, so the window cannot open: DISPLAY and\n"
        "WAYLAND_DISPLAY are unset or cannot be reached. Log in to a desktop and start\n"
        "it there, or run it from a terminal inside the desktop session. For a test\n"
        "run without a screen: QT_QPA_PLATFORM=offscreen\n";
    TempDir runtime;
    const std::vector<std::vector<std::string>> environments = {
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM="},
        // set, but nobody listens there
        {"DISPLAY=:4711", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
        {"DISPLAY", "WAYLAND_DISPLAY=wayland-4711", "XDG_RUNTIME_DIR=" + runtime.path,
         "QT_QPA_PLATFORM"},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment[0] + " " + environment[1]);
        TempDir state;
        std::vector<std::string> env = environment;
        env.push_back("XDG_STATE_HOME=" + state.path);
        ProgramRun run = RunProgramFor({CLIENT_PATH}, env, std::chrono::seconds(20));
        ASSERT_TRUE(run.ended) << "still running";
        EXPECT_EQ(run.exitCode, 1);
        // after the log's lines, which stderr shows as well
        EXPECT_EQ(run.err,
                  "==== Vantrel Client v2 start (decoder library ready) ====\n"
                  "UI: no graphical session (DISPLAY, WAYLAND_DISPLAY)\n" +
                      noSession);
        EXPECT_EQ(run.out, "");
        const std::string log = ReadWholeFile(state.path + "vantrel/VantrelClient.log");
        EXPECT_NE(log.find(" ==== Vantrel Client v2 start (decoder library ready) ====\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("MFStartup"), std::string::npos) << log;
        EXPECT_TRUE(PortsFree());
    }
}

// Without arguments the server still starts and serves, so the check above
// means something.
TEST(ProgramOptions, NoArgumentsStillStartsTheServer) {
    ProgramRun run = RunProgramFor({SERVER_PATH}, {}, std::chrono::milliseconds(1500));
    EXPECT_FALSE(run.ended) << "exit code " << run.exitCode << "\n" << run.err;
}

}  // namespace
