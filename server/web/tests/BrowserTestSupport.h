// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the browser viewer tests and benchmark: an in-process server on
// the fixed ports (run in a private network namespace), the reports pages
// send back, a headless browser, a real H.264 stream, and a WebSocket client.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BrowserCommand.h"
#include "protocol/Protocol.h"
#include "relay/RelayHub.h"
#include "web/BrowserViewers.h"

// One report of a page: "report ID KIND {json}", or a picture dump.
struct PageReport {
    std::string id;
    std::string kind;  // "state", "drawn", "decodeError", "keyframe", or "pixels"
    std::string json;
    uint32_t index = 0;  // pixels: the unit the picture came from
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

struct PageReports {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<PageReport> reports;

    void Add(PageReport report);
    // The first report of page id matching kind (and, when given, containing
    // text in its json), taken out of the list; waits up to timeout.
    std::optional<PageReport> Take(const std::string& id, const std::string& kind,
                                   const std::string& text = "",
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Every report of page id and kind received so far, taken out.
    std::vector<PageReport> TakeAll(const std::string& id, const std::string& kind);
};

// The hub, the stream protocol port and the browser ports, started once per
// process with a state folder of its own; with pageReports the pages' reports
// are collected, without them the server treats them as any page message it
// does not expect.
struct TestServer {
    RelayHub& hub;
    PageReports& reports;
};
// The first call's deadlines and lock hold for the whole process; locked
// makes it a locked lab's server.
TestServer& StartTestServer(bool pageReports, BrowserDeadlines deadlines = {}, bool locked = false);
// The test server's hub clock goes with the monotonic clock, and on by this
// much more.
void MoveTestClock(std::chrono::seconds by);
bool InPrivateNetworkNamespace();

// A number field of a report's json ("index", "latency"), or -1.
double JsonNumber(const std::string& json, const std::string& name);
std::string JsonText(const std::string& json, const std::string& name);

// One access unit of the test stream: the VideoData payload (flags, width,
// height, Annex B bytes).
struct TestUnit {
    bool keyframe = false;
    std::vector<uint8_t> payload;
};
struct TestStream {
    int width = 0;
    int height = 0;
    std::vector<TestUnit> units;
    std::vector<std::vector<uint8_t>> reference;  // ffmpeg's decode, RGBA per unit
    std::vector<uint8_t> lastNv12;  // colour bars: ffmpeg's decode of the last unit, NV12
};
// testsrc2 encoded by the ffmpeg tool with libx264, High profile, no
// B-pictures, a keyframe every keyint pictures, an access unit delimiter
// before each unit. Empty when ffmpeg is missing.
TestStream MakeTestStream(int width, int height, int frames, int keyint, bool withReference);

// Colour bars: the eight corners of the RGB cube at level 254 over the top
// half, at 191 over the bottom half, each bar an eighth of the width.
struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};
std::vector<Rgb8> ColourBars();
struct BarArea {
    int left = 0, top = 0, right = 0, bottom = 0;
};
BarArea BarAt(int bar, int width, int height);
// The bars encoded as MakeTestStream encodes (one keyframe, then pictures
// that repeat it), with the decoder's planes of the last unit. Empty when
// ffmpeg is missing.
TestStream MakeColourBarStream(int width, int height, int frames);
// The mean R, G, B of an area of an RGBA (or BGRA) picture, margin pixels
// in from each edge, where the chroma of the neighbouring bar does not reach.
std::array<double, 3> MeanRgb(const std::vector<uint8_t>& rgba, int width, BarArea area, int margin,
                              bool bgra);

// PSNR of the RGB channels of two RGBA pictures of the same size.
double RgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Headless Chromium (from $CHROMIUM, else chromium on PATH) opening url,
// with a fresh profile; killed when this goes.
struct Browser {
    pid_t pid = -1;
    std::string profile;
    // Set before Start: Chromium takes DevTools commands on a pipe, which
    // Evaluate and Type send to the page.
    bool devTools = false;
    bool Start(const std::string& url, const std::vector<std::string>& extraFlags = {});
    // The value of a script expression on the page as JSON ("true", "\"x\""),
    // or empty when the page cannot be reached.
    std::string Evaluate(const std::string& expression);
    // Types text into the page's focused field, as keys do, then Enter.
    bool Type(const std::string& text);
    // Firefox ESR (firefox-esr on PATH), headless, with a fresh profile;
    // onDisplay: in a window on $DISPLAY instead, where it has WebGL.
    bool StartFirefox(const std::string& url, bool onDisplay = false);
    void Stop();
    ~Browser();

    int toBrowser = -1;  // the DevTools pipe
    int fromBrowser = -1;
    int lastCommand = 0;
    std::string received;   // from the browser, not yet split into messages
    std::string sessionId;  // the page's, once attached
    // Sends one command (to the page once attached) and waits for its answer.
    std::string Command(const std::string& method, const std::string& params, bool toPage);
    bool AttachToPage();
};

// The presenter over the stream protocol.
struct Presenter {
    int fd = -1;
    bool Share();  // connects, asks to share, waits for ShareGranted
    bool Send(const TestUnit& unit);
    bool Send(const std::vector<uint8_t>& payload);
    void Stop();  // ShareStop, keeps the connection
    // KeyframeRequests received within window.
    int CountKeyframeRequests(std::chrono::milliseconds window);
    // The next viewing code a locked lab's server sends, or empty.
    std::string NextViewCode();
    ~Presenter();
};

// A WebSocket client on 127.0.0.1:port/ws, reading nothing unless asked.
struct RawSocket {
    int fd = -1;
    // From source, any loopback address.
    bool Connect(uint16_t port, int receiveBuffer = 0, const char* source = "127.0.0.1");
    bool SendText(const std::string& text);  // masked, as browsers send
    // fin false: a fragment, more of the message to follow.
    bool SendFrame(uint8_t opcode, const std::vector<uint8_t>& body, bool fin = true);
    bool Upgrade(const std::string& request);  // sends it, true on a 101 answer
    // True when the server ends the connection within the timeout.
    bool ClosedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~RawSocket();
};
std::string UpgradeRequest(const std::string& extraHeaders = "");
// Sends request to the plain port; everything the server answers until it
// closes or stays silent for a generous while.
std::string PlainRequest(const std::string& request);

// One request over TLS to 127.0.0.1:port from source, without checking the
// certificate; the answer read until the server closes, or empty when the
// handshake or the answer takes longer than timeout.
std::string TlsRequest(uint16_t port, const char* source, const std::string& request,
                       std::chrono::milliseconds timeout);

// A TLS connection to 127.0.0.1:port from source, the certificate
// unchecked; every read waits a generous while at most.
struct TlsSocket {
    int fd = -1;
    void* context = nullptr;  // SSL_CTX
    void* tls = nullptr;      // SSL
    bool Connect(uint16_t port, const char* source = "127.0.0.1");
    bool Send(const std::string& bytes);
    // Exactly n bytes, or fewer when the connection ends or stays silent.
    std::string Read(size_t n);
    // One HTTP answer: its head and a body of the length it gives.
    std::string ReadAnswer();
    ~TlsSocket();
};

// Connections that hold the browser ports without ever being viewers.
enum class Hold {
    SilentUpgrade,  // a WebSocket that never sends a frame
    Slowloris,      // a request whose header never ends
    HalfTls,        // a TLS handshake that never ends
};
using HeldConnections = std::vector<std::unique_ptr<RawSocket>>;
// The address of attacker index: 127.0.10.1 on, never the pages' 127.0.0.1.
std::string AttackAddress(int index);
// count connections from addresses addresses in turn (from the address of
// firstAddress on), each left holding; those the server refuses are kept
// too, already closed.
HeldConnections HoldPorts(Hold hold, int count, int addresses, int firstAddress = 0);

// Hub sessions registered now.
size_t RegisteredSessions(RelayHub& hub);

// Reads exactly n bytes, or fewer when the connection ends or stays silent
// for a generous while.
std::string ReadBytes(int fd, size_t n);

// Tests on the browser ports without a browser. The server outlives each
// test: a share the previous test ended may still be ending on the server's
// reader thread, so each test waits for it first; every connection a test
// made has ended and its threads are joined before the next test, and before
// the process exits.
struct BrowserPortsTest : ::testing::Test {
    TestServer* server = nullptr;
    BrowserDeadlines deadlines;  // the server's, when this test starts it
    bool locked = false;         // the same
    void SetUp() override;
    void TearDown() override;
    bool ShareEnded();
    // Waits until the hub holds count sessions.
    bool SessionsBecome(size_t count);
    // Waits until no connection to any port is open.
    bool AllConnectionsEnded();
};
