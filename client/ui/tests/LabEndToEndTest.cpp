// SPDX-License-Identifier: GPL-3.0-or-later
// A locked lab end to end: the real Server with a lab key and real Clients,
// each on its own Xvfb display, in a private network namespace. Clients with the lab's key
// share and view, and a capture of the loopback traffic holds neither a
// frame header nor an H.264 start code; a client with another lab's key, one
// with a damaged key file and one without a key each show why they are not
// connected, and only the first two ask again (slowly) - the damaged key
// never connects at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "LabPeerSupport.h"
#include "MonitorListStandIn.h"
#include "Painting.h"
#include "TestTitles.h"
#include "UiTexts.h"
#include "core/ClientLab.h"
#include "core/ClientState.h"
#include "protocol/Protocol.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

std::string OutputDir() {
    std::string dir = std::string(E2E_OUTPUT_DIR) + "/lab";
    QDir().mkpath(QString::fromStdString(dir));
    return dir;
}

int CountLines(const std::string& text, const std::string& line) {
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// Where bytes of the plain protocol would show in a capture: a frame header
// (magic and a known type) or an H.264 start code before a parameter set or
// a picture.
std::string PlainBytesIn(const std::string& capture) {
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, 0, 0}, header);
    const std::string magic(reinterpret_cast<const char*>(header), 4);
    for (size_t at = capture.find(magic); at != std::string::npos;
         at = capture.find(magic, at + 1)) {
        auto type = static_cast<uint8_t>(at + 4 < capture.size() ? capture[at + 4] : 0);
        if (type >= 1 && type <= 23)
            return "a frame header at byte " + std::to_string(at);
    }
    const std::string start("\0\0\0\1", 4);
    for (size_t at = capture.find(start); at != std::string::npos;
         at = capture.find(start, at + 1)) {
        int nal = at + 4 < capture.size() ? capture[at + 4] & 0x1F : 0;
        if (nal == 1 || nal == 5 || nal == 7 || nal == 8)
            return "an H.264 start code at byte " + std::to_string(at);
    }
    return "";
}

struct LabEndToEndTest : ::testing::Test {
    std::string outDir = OutputDir();
    TestLab lab;
    Process server, capture;
    std::string serverOut = outDir + "/" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                            "-server.out";

    void SetUp() override {
        std::remove(serverOut.c_str());
        ASSERT_TRUE(lab.ok) << lab.why;
        // On a terminal (script's), where the server prints its console
        // lines; elsewhere they go to the system log.
        ASSERT_TRUE(
            server.Start({"/usr/bin/script", "-q", "-f", "-c",
                          std::string(SERVER_PATH) + " --lab-key " + lab.keyPath, "/dev/null"},
                         {}, serverOut));
        ASSERT_TRUE(WaitFor(
            [&] { return ReadFile(serverOut).find("실습실 키: 잠금") != std::string::npos; },
            kDeadline))
            << ReadFile(serverOut);
    }

    // The window's picture of a status while not connected, painted here the
    // same way, compared over the first lines below the strip.
    void ExpectUnconnectedStatus(Machine& m, const ClientLab& labState, LabStatus status,
                                 const std::string& what) {
        ASSERT_TRUE(WaitFor([&] { return m.HasTitle(ui_text::kTitleSearching); }, kDeadline))
            << m.name << ": " << m.Titles();
        ResetClientStateForTesting();
        clientState.lab = labState;
        clientState.labStatus = status;
        QImage expected(m.where.size(), QImage::Format_RGB32);
        QPainter painter(&expected);
        PaintClientArea(painter, expected.width(), expected.height());
        painter.end();
        ResetClientStateForTesting();
        QRect lines(0, 40, expected.width(), 50);
        QImage shown;
        bool matched = WaitForWindowLines(m, expected, lines, kDeadline, shown);
        m.Save(shown, what);
        m.Save(expected, what + "-expected");
        EXPECT_TRUE(matched) << m.name << " does not show " << what;
    }
};

TEST_F(LabEndToEndTest, TheLabsClientsShareThroughTheLockAlone) {
    const std::string pcap = outDir + "/share.pcap";
    std::remove(pcap.c_str());
    ASSERT_TRUE(
        capture.Start({"/usr/bin/tcpdump", "-i", "lo", "--immediate-mode", "-U", "-Z", "root", "-s",
                       "0", "-w", pcap, "tcp", "port", std::to_string(kTcpPort)},
                      {}, outDir + "/tcpdump.out"));
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(outDir + "/tcpdump.out").find("listening on") != std::string::npos; },
        kDeadline))
        << ReadFile(outDir + "/tcpdump.out");

    Machine presenter, viewer;
    ASSERT_TRUE(presenter.Start("lab-presenter", outDir, 1920, 1080));
    ASSERT_TRUE(viewer.Start("lab-viewer", outDir, 1280, 720));
    ASSERT_TRUE(presenter.display.SetBackground(TestPicture(1920, 1080)));
    const std::vector<std::string> env{"VANTREL_LAB_KEY=" + lab.keyPath};
    ASSERT_TRUE(presenter.StartClient(CLIENT_PATH, env));
    ASSERT_TRUE(viewer.StartClient(CLIENT_PATH, env));
    std::string why;
    ASSERT_TRUE(AllHaveTitle({&presenter, &viewer}, kIdleTitle, kDeadline, why))
        << why << ReadFile(serverOut);
    ASSERT_TRUE(presenter.OpenShareMenu(kDeadline));
    ASSERT_TRUE(presenter.ChooseFirstMonitor());
    ASSERT_TRUE(WaitFor([&] { return viewer.HasTitle(kViewingTitle); }, kDeadline))
        << viewer.Titles();
    QImage shown;
    double psnr = WaitForPicture(viewer, presenter.display, kDeadline, &shown);
    viewer.Save(shown, "viewer");
    EXPECT_GE(psnr, 30) << "the viewer does not show the presenter's screen";
    std::printf("locked lab: viewer picture PSNR %.1f dB\n", psnr);
    capture.Kill(SIGINT);
    ASSERT_TRUE(capture.Wait(kDeadline));

    const std::string captured = ReadFile(pcap);
    // More than the handshakes: the pictures went by.
    EXPECT_GT(captured.size(), 50000u) << "the pictures should have been captured";
    EXPECT_EQ(PlainBytesIn(captured), "") << "plain protocol bytes on the wire";
    // The search itself finds what a plain lab puts on the wire.
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, static_cast<uint8_t>(MessageType::VideoData), 9},
                    header);
    const std::string plain =
        std::string(reinterpret_cast<const char*>(header), sizeof(header)) + "\1\0\0\0\0";
    EXPECT_NE(PlainBytesIn("xx" + plain), "");
    EXPECT_NE(PlainBytesIn(std::string("\0\0\0\1\x67\x64", 6)), "");
    EXPECT_EQ(ReadFile(serverOut).find("[거부]"), std::string::npos) << ReadFile(serverOut);
    for (Machine* m : {&presenter, &viewer})
        EXPECT_NE(m->Log().find("Network: locked lab, key " + lab.keyPath), std::string::npos);
    if (HasFailure())
        PrintMachines({&presenter, &viewer});
}

// Three machines that do not belong: another lab's key (refused, shown,
// asked again after 5 s and 10 s), a damaged key file (shown, never
// connects), no key at all (the plain protocol, which the locked server
// refuses; the client goes on asking as before).
TEST_F(LabEndToEndTest, ClientsThatDoNotBelongShowWhyAndNeverGetIn) {
    TestLab other;
    ASSERT_TRUE(other.ok) << other.why;
    const std::string damaged = outDir + "/damaged.key";
    {
        std::ofstream out(damaged, std::ios::trunc);
        out << "vantrel-lab-key 1\nsecret 12345\nserver zz\n";
    }
    // Every connection attempt to the server's port, as tcpdump prints it:
    // a SYN, and for a lab handshake its ClientHello (a TLS handshake record
    // whose message is type 1).
    const std::string wire = outDir + "/attempts.txt";
    std::remove(wire.c_str());
    ASSERT_TRUE(capture.Start(
        {"/usr/bin/tcpdump", "-i", "lo", "-l", "-n", "--immediate-mode", "-Z", "root",
         "dst port 9520 and (tcp[tcpflags] == tcp-syn or (tcp[((tcp[12:1] & 0xf0) >> 2):1] = "
         "0x16 and tcp[((tcp[12:1] & 0xf0) >> 2) + 5:1] = 0x01))"},
        {}, wire));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(wire).find("listening on") != std::string::npos; },
                        kDeadline))
        << ReadFile(wire);
    Machine stranger, broken, keyless;
    ASSERT_TRUE(stranger.Start("lab-stranger", outDir, 1280, 720));
    ASSERT_TRUE(broken.Start("lab-broken", outDir, 1280, 720));
    ASSERT_TRUE(keyless.Start("lab-keyless", outDir, 1280, 720));

    // The damaged key first and alone, so the wire tells that nothing came
    // from it: the file and the reason as the client found them, and no
    // connection in the time an open client makes three.
    auto started = Clock::now();
    ASSERT_TRUE(broken.StartClientCommand({CLIENT_PATH, "--lab-key", damaged}));
    ClientLab brokenLab = ChooseClientLab(damaged, "");
    ASSERT_EQ(brokenLab.mode, LabMode::KeyUnusable);
    ExpectUnconnectedStatus(broken, brokenLab, LabStatus::KeyUnusable, "key-unusable");
    std::this_thread::sleep_until(std::max(Clock::now(), started + 5s));
    EXPECT_EQ(CountLines(ReadFile(wire), "Flags [S]"), 0) << "the damaged key connected";

    started = Clock::now();
    ASSERT_TRUE(stranger.StartClient(CLIENT_PATH, {"VANTREL_LAB_KEY=" + other.keyPath}));
    ASSERT_TRUE(keyless.StartClient(CLIENT_PATH));
    ClientLab strangerLab;
    strangerLab.mode = LabMode::Locked;
    ExpectUnconnectedStatus(stranger, strangerLab, LabStatus::WrongKey, "wrong-key");
    ExpectUnconnectedStatus(keyless, ClientLab{}, LabStatus::None, "keyless");

    // About 20 s: the stranger is asked at 0, ~5 and ~15 s; the keyless
    // client, which says nothing first, whenever the server has closed its
    // last attempt for want of a handshake.
    std::this_thread::sleep_until(started + 21s);
    const std::string attempts = ReadFile(wire);
    const int strangerTries = CountLines(attempts, "Flags [P.]");
    const int keylessTries = CountLines(attempts, "Flags [S]") - strangerTries;
    std::printf("in 21 s: %d attempts with another lab's key, %d without a key\n", strangerTries,
                keylessTries);
    EXPECT_GE(strangerTries, 2);
    EXPECT_LE(strangerTries, 4) << "another lab's key must be retried slowly";
    EXPECT_GE(keylessTries, 2) << "the keyless client keeps asking";
    const std::string console = ReadFile(serverOut);
    EXPECT_NE(console.find("실습실 키 없이 접속 시도"), std::string::npos) << console;
    const std::string strangerLog = stranger.Log();
    EXPECT_EQ(CountLines(strangerLog, "is not this lab's server or refused our key"), 1)
        << strangerLog;
    EXPECT_NE(broken.Log().find("cannot be used"), std::string::npos) << broken.Log();
    EXPECT_EQ(broken.Log().find("Network: connected"), std::string::npos);
    for (Machine* m : {&stranger, &broken, &keyless})
        EXPECT_TRUE(m->client.Running()) << m->name << " ended";
    if (HasFailure())
        PrintMachines({&stranger, &broken, &keyless});
}

}  // namespace
