// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer page in headless Chromium against the real server code on the
// fixed ports (in a private network namespace): the page reports what it
// decoded and drew over its own WebSocket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "../../tests/TestSockets.h"
#include "BrowserTestSupport.h"
#include "codec/NV12toBGRA.h"
#include "protocol/PeerNames.h"
#include "relay/ConnectionLimits.h"

namespace {

using namespace std::chrono_literals;

const char kTitleIdle[] = "실습실 화면 공유 - [대기 중 / 연결됨]";
const char kTitleViewing[] = "실습실 화면 공유 - [시청 중] (F11 / 더블클릭: 전체화면)";
const char kStatusIdleFirstLine[] = "서버에 연결되었습니다.";

struct PageTest : ::testing::Test {
    static TestStream stream;
    TestServer* server = nullptr;
    Browser browser;
    Presenter presenter;
    std::string id;

    static void SetUpTestSuite() { stream = MakeTestStream(640, 360, 90, 30, true); }

    void SetUp() override {
        if (!InPrivateNetworkNamespace())
            GTEST_SKIP() << "uses the fixed ports: run it through scripts/netns-run.sh";
        if (ChromiumPath().empty())
            GTEST_SKIP() << "chromium is not installed";
        ASSERT_FALSE(stream.units.empty()) << "the ffmpeg tool could not make the test stream";
        ASSERT_EQ(stream.reference.size(), stream.units.size());
        server = &StartTestServer(true);
        static int pages = 0;
        id = std::to_string(++pages);
    }

    void Open(const std::string& origin, std::vector<std::string> flags = {},
              const std::string& extra = "") {
        ASSERT_TRUE(browser.Start(origin + "/?report=pixels&id=" + id + extra, flags));
    }
    PageReports& Reports() { return server->reports; }

    // The page's state report with this title; its json.
    std::string WaitState(const std::string& state) {
        auto report = Reports().Take(id, "state", "\"state\":\"" + state + "\"", 60s);
        return report ? report->json : std::string();
    }

    // Sends units [from, to) at about 30 a second.
    void Stream(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            ASSERT_TRUE(presenter.Send(stream.units[i]));
            std::this_thread::sleep_for(33ms);
        }
    }

    // The picture dump of unit index; its PSNR against ffmpeg's picture of
    // that unit and against a picture 10 units away.
    void ExpectPicture(uint32_t index) {
        std::optional<PageReport> dump;
        for (;;) {
            dump = Reports().Take("*", "pixels", "", 30s);
            ASSERT_TRUE(dump) << "no picture of unit " << index;
            if (dump->index == index)
                break;
        }
        ASSERT_EQ(dump->width, 640u);
        ASSERT_EQ(dump->height, 360u);
        double right = RgbPsnr(dump->rgba, stream.reference[index]);
        double wrong = RgbPsnr(dump->rgba, stream.reference[index >= 10 ? index - 10 : index + 10]);
        std::printf("unit %u: PSNR %.1f dB against its own picture, %.1f dB against another\n",
                    index, right, wrong);
        EXPECT_GT(right, 35.0);
        EXPECT_LT(wrong, right - 8.0);
    }

    // Idle text, then a share: viewing, every unit drawn in order, the last
    // picture matching ffmpeg's, and back to the idle text at the end.
    void WatchShare(const std::string& path) {
        std::string idle = WaitState("idle");
        ASSERT_FALSE(idle.empty()) << "the page never reported the idle state";
        EXPECT_EQ(JsonText(idle, "title"), kTitleIdle);
        EXPECT_EQ(JsonText(idle, "status").rfind(kStatusIdleFirstLine, 0), 0u) << idle;
        EXPECT_EQ(JsonText(idle, "path"), path);

        ASSERT_TRUE(presenter.Share());
        std::string viewing = WaitState("viewing");
        EXPECT_EQ(JsonText(viewing, "title"), kTitleViewing);
        Stream(0, 45);
        // Chromium's player calls back for most pictures, not every one,
        // and shows the last one after a seek, checked by its picture.
        double drawn = -1;
        while (drawn < 40) {
            auto report = Reports().Take(id, "drawn", "", 30s);
            ASSERT_TRUE(report) << "pictures stopped at unit " << drawn;
            EXPECT_EQ(JsonText(report->json, "path"), path);
            drawn = JsonNumber(report->json, "index");
        }
        ExpectPicture(44);

        presenter.Stop();
        std::string back = WaitState("idle");
        ASSERT_FALSE(back.empty()) << "the page did not go back to the idle text";
        EXPECT_EQ(JsonText(back, "title"), kTitleIdle);
        EXPECT_EQ(JsonText(back, "status").rfind(kStatusIdleFirstLine, 0), 0u) << back;
    }
};
TestStream PageTest::stream;

// WebGL here is SwiftShader, a software rasterizer: the page converts the
// decoder's planes itself onto a low-latency 2d canvas, and says so with the
// time its first pictures took.
TEST_F(PageTest, WebCodecsOnHttpLocalhost) {
    Open("http://localhost:9522");
    WatchShare("webcodecs");
    auto paint = Reports().Take(id, "paint", "", 0ms);
    ASSERT_TRUE(paint) << "the page never chose how to paint";
    std::printf("painting: %s\n", paint->json.c_str());
    EXPECT_EQ(JsonText(paint->json, "way"), "planes");
    EXPECT_NE(paint->json.find("\"webgl\":false"), std::string::npos);
    EXPECT_NE(paint->json.find("\"lowLatency\":true"), std::string::npos);
}

// Each way on its own paints the decoded picture: the shader, the planes
// converted by WebAssembly and by script, and the browser's own conversion by drawImage and by
// copyTo RGBA; the script's pictures also at the animation frame after the decoder's output.
TEST_F(PageTest, WebCodecsPaintingEachWay) {
    for (const char* way : {"gl", "planes", "script", "draw", "copy", "planes&at=frame"}) {
        SCOPED_TRACE(way);
        id += std::string(way).substr(0, 4);
        Open("http://localhost:9522", {}, std::string("&paint=") + way);
        WatchShare("webcodecs");
        browser.Stop();
    }
}

TEST_F(PageTest, WebCodecsOnHttps) {
    Open("https://localhost:9523", {"--ignore-certificate-errors"});
    WatchShare("webcodecs");
}

// http:// on a name other than localhost is not a secure context, so the
// page has no VideoDecoder and plays through Media Source Extensions.
TEST_F(PageTest, MediaSourceOnHttpWithALanName) {
    Open("http://vantrel-lab.test:9522", {"--host-resolver-rules=MAP vantrel-lab.test 127.0.0.1"});
    WatchShare("mse");
}

// Firefox ESR decodes H.264 with WebCodecs through the system's ffmpeg.
TEST_F(PageTest, FirefoxWebCodecsOnHttpLocalhost) {
    if (FirefoxPath().empty())
        GTEST_SKIP() << "firefox-esr is not installed";
    ASSERT_TRUE(browser.StartFirefox("http://localhost:9522/?report=pixels&id=" + id));
    WatchShare("webcodecs");
}

// The page paints each bar of the colour bar stream as the Client does,
// within 2 levels of every channel, in both browsers: the browsers' own
// conversion of a BT.709 picture takes a saturated blue from 253 to 241.
TEST_F(PageTest, ColourBarsAsTheClientShowsThem) {
    // A second of pictures: the page tells how it paints after its first few
    // pictures of that way, which follow its measurement of the browser's blue.
    constexpr int kWidth = 640, kHeight = 360, kUnits = 30;
    TestStream bars = MakeColourBarStream(kWidth, kHeight, kUnits);
    ASSERT_EQ(bars.units.size(), size_t(kUnits));
    // The Client's conversion of the same decoded planes, BGRA.
    BgraImage client =
        NV12toBGRA(bars.lastNv12.data(), bars.lastNv12.size(), kWidth, kHeight, kWidth, kHeight);
    ASSERT_NE(client, nullptr);
    enum class Run { Chromium, Firefox, FirefoxOnDisplay };
    struct Case {
        const char* name;
        Run run;
        std::string query;
        const char* way;   // how the page paints
        bool webgl;        // and whether on a WebGL canvas
        bool lowLatency;   // a desynchronized 2d canvas (Chromium has them)
        const char* says;  // more the page's report of its painting holds
    };
    // WebGL here renders in software (SwiftShader, llvmpipe): the page paints
    // a 2d canvas unless its query asks for the shader. Firefox hands out its
    // decoder's pictures as BGRX: the page mends their blue, in WebAssembly
    // SIMD on a 2d canvas (in script when asked), in its shader on a display
    // with WebGL.
    const Case cases[] = {
        {"chromium", Run::Chromium, "", "planes", false, true, "\"simd\":true"},
        {"chromium, the planes converted in script", Run::Chromium, "&paint=script", "planes",
         false, true, "\"simd\":false"},
        {"chromium, the planes in the WebGL shader", Run::Chromium, "&paint=gl", "gl", true, false,
         ""},
        {"chromium, at the animation frame", Run::Chromium, "&at=frame", "planes", false, true,
         "\"at\":\"frame\""},
        {"firefox", Run::Firefox, "", "mend", false, false, "\"simd\":true"},
        {"firefox, the blue mended in script", Run::Firefox, "&paint=script", "mend", false, false,
         "\"simd\":false"},
        {"firefox on a display", Run::FirefoxOnDisplay, "", "mend", false, false, "\"simd\":true"},
        {"firefox with WebGL", Run::FirefoxOnDisplay, "&paint=gl", "mend", true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.run != Run::Chromium && FirefoxPath().empty()) {
            std::printf("%s: firefox-esr is not installed\n", c.name);
            continue;
        }
        if (c.run == Run::FirefoxOnDisplay && std::getenv("DISPLAY") == nullptr) {
            std::printf("%s: no display (run it through scripts/xvfb-run.sh)\n", c.name);
            continue;
        }
        id += "b";
        std::string url = "http://localhost:9522/?report=pixels&id=" + id + c.query;
        ASSERT_TRUE(c.run == Run::Chromium ? browser.Start(url)
                                           : browser.StartFirefox(url, c.run != Run::Firefox));
        ASSERT_FALSE(WaitState("idle").empty());
        ASSERT_TRUE(presenter.Share());
        ASSERT_FALSE(WaitState("viewing").empty());
        for (const TestUnit& unit : bars.units) {
            ASSERT_TRUE(presenter.Send(unit));
            std::this_thread::sleep_for(33ms);
        }
        std::optional<PageReport> dump;
        do {
            dump = Reports().Take("*", "pixels", "", 30s);
            ASSERT_TRUE(dump) << "no picture of the last unit";
        } while (dump->index != kUnits - 1);
        ASSERT_EQ(dump->width, unsigned(kWidth));
        ASSERT_EQ(dump->height, unsigned(kHeight));
        // The page tells how it paints once its first pictures are timed,
        // which on a busy machine may come after the last picture's dump.
        std::vector<PageReport> painted;
        if (auto first = Reports().Take(id, "paint", "", 30s))
            painted.push_back(std::move(*first));
        for (PageReport& later : Reports().TakeAll(id, "paint"))
            painted.push_back(std::move(later));
        ASSERT_FALSE(painted.empty()) << "the page never told how it paints";
        std::printf("%s: %s\n", c.name, painted.back().json.c_str());
        EXPECT_EQ(JsonText(painted.back().json, "way"), c.way);
        EXPECT_NE(painted.back().json.find(c.webgl ? "\"webgl\":true" : "\"webgl\":false"),
                  std::string::npos);
        if (c.lowLatency) {
            EXPECT_NE(painted.back().json.find("\"lowLatency\":true"), std::string::npos);
        }
        EXPECT_NE(painted.back().json.find(c.says), std::string::npos);
        double worst = 0;
        const auto colours = ColourBars();
        for (int bar = 0; bar < int(colours.size()); ++bar) {
            BarArea area = BarAt(bar, kWidth, kHeight);
            auto page = MeanRgb(dump->rgba, kWidth, area, 8, false);
            auto want = MeanRgb(*client, kWidth, area, 8, true);
            double off = 0;
            for (size_t k = 0; k < 3; ++k)
                off = std::max(off, std::abs(page[k] - want[k]));
            worst = std::max(worst, off);
            std::printf("  bar %2d %3d,%3d,%3d: page %5.1f %5.1f %5.1f, Client %5.1f %5.1f %5.1f\n",
                        bar, colours[bar].r, colours[bar].g, colours[bar].b, page[0], page[1],
                        page[2], want[0], want[1], want[2]);
            EXPECT_LE(off, 2.0) << "bar " << bar;
        }
        std::printf("%s: worst channel %.1f levels from the Client\n", c.name, worst);
        presenter.Stop();
        ASSERT_FALSE(WaitState("idle").empty());
        browser.Stop();
    }
}

// Joining in the middle of a share: the cached pictures are decoded, the
// newest is shown, not the one the cache starts with, then the live ones
// follow; with WebCodecs and with Media Source.
TEST_F(PageTest, LateJoinerStartsAtTheLivePicture) {
    struct Case {
        const char* path;
        std::string origin;
        std::vector<std::string> flags;
    };
    const Case cases[] = {
        {"webcodecs", "http://localhost:9522", {}},
        {"mse",
         "http://vantrel-lab.test:9522",
         {"--host-resolver-rules=MAP vantrel-lab.test 127.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        id += c.path;
        ASSERT_TRUE(presenter.Share());
        Stream(0, 21);
        Open(c.origin, c.flags);
        ASSERT_FALSE(WaitState("viewing").empty());
        auto first = Reports().Take(id, "drawn", "", 30s);
        ASSERT_TRUE(first);
        EXPECT_EQ(JsonText(first->json, "path"), c.path);
        // Media Source may show the one before the newest first, until the
        // newest is followed or settled.
        EXPECT_GE(JsonNumber(first->json, "index"), c.path == std::string("mse") ? 19 : 20)
            << first->json;
        ExpectPicture(20);
        Stream(21, 30);
        EXPECT_TRUE(Reports().Take(id, "drawn", "\"index\":28,", 30s) ||
                    Reports().Take(id, "drawn", "\"index\":29,", 5s));
        EXPECT_TRUE(Reports().TakeAll(id, "decodeError").empty());
        presenter.Stop();
        ASSERT_FALSE(WaitState("idle").empty());
        browser.Stop();
    }
}

// A unit cut short breaks decoding: the page drops its decoder, asks once for
// a keyframe, and draws again from the next keyframe on.
TEST_F(PageTest, TruncatedUnitAsksOnceForAKeyframeAndRecovers) {
    Open("http://localhost:9522");
    ASSERT_FALSE(WaitState("idle").empty());
    ASSERT_TRUE(presenter.Share());
    ASSERT_FALSE(WaitState("viewing").empty());
    Stream(0, 10);
    ASSERT_TRUE(Reports().Take(id, "drawn", "\"index\":9,", 30s));
    auto cut = stream.units[10].payload;
    cut.resize(12);
    ASSERT_TRUE(presenter.Send(cut));
    Stream(11, 20);
    EXPECT_TRUE(Reports().Take(id, "keyframe", "", 30s)) << "the page never asked for a keyframe";
    EXPECT_EQ(presenter.CountKeyframeRequests(1500ms), 1);
    Stream(30, 40);  // 30 is the next keyframe
    // Page unit indices count every unit since the share began.
    EXPECT_TRUE(Reports().Take(id, "drawn", "\"index\":20,", 30s))
        << "no picture after the keyframe";
    EXPECT_EQ(Reports().TakeAll(id, "keyframe").size(), 0u);
}

// The page names the presenter above the picture as the Client's strip
// does: by address until the presenter says who it is, then by its names,
// and nobody once the share ends.
TEST_F(PageTest, ShowsWhoPresents) {
    Open("http://localhost:9522");
    ASSERT_FALSE(WaitState("idle").empty());
    ASSERT_TRUE(presenter.Share());
    ASSERT_FALSE(WaitState("viewing").empty());
    EXPECT_TRUE(Reports().Take(id, "presenter", "\"text\":\"발표: 127.0.0.2\"", 30s))
        << "no line naming the presenter by its address";
    ASSERT_TRUE(SendMessage(presenter.fd, MessageType::ClientHello,
                            PackClientHello({"PC-01", "김선생 \"선생님\""})));
    EXPECT_TRUE(
        Reports().Take(id, "presenter", "\"text\":\"발표: 김선생 \\\"선생님\\\" (PC-01)\"", 30s))
        << "no line with the presenter's names";
    presenter.Stop();
    ASSERT_FALSE(WaitState("idle").empty());
    EXPECT_TRUE(Reports().Take(id, "presenter", "\"text\":\"\"", 30s)) << "the line stayed";
}

// Connections from other addresses hold the ports, never becoming viewers,
// while the page opens: it still loads and draws the cached picture, each
// time within a few seconds of the browser's start.
TEST_F(PageTest, APageLoadsWhileOthersHoldThePorts) {
    struct Case {
        const char* name;
        Hold hold;
        int count;
        int addresses;
        const char* origin;
        std::vector<std::string> flags;
    };
    const Case cases[] = {
        {"255 silent upgrades from 5 addresses",
         Hold::SilentUpgrade,
         255,
         5,
         "http://localhost:9522",
         {}},
        {"300 slowloris requests from 300 addresses",
         Hold::Slowloris,
         300,
         300,
         "http://localhost:9522",
         {}},
        {"300 half TLS handshakes from 300 addresses",
         Hold::HalfTls,
         300,
         300,
         "https://localhost:9523",
         {"--ignore-certificate-errors"}},
    };
    ASSERT_TRUE(presenter.Share());
    ASSERT_TRUE(presenter.Send(stream.units[0]));
    const std::string first = id;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        id = first + "-" + std::to_string(&c - cases);
        HeldConnections held = HoldPorts(c.hold, c.count, c.addresses);
        auto started = std::chrono::steady_clock::now();
        Open(c.origin, c.flags);
        auto drawn = Reports().Take(id, "drawn", "", 60s);
        ASSERT_TRUE(drawn) << "the page never drew a picture";
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::printf("%s: the browser drew the picture %lld ms after its start\n", c.name,
                    static_cast<long long>(took.count()));
        EXPECT_EQ(JsonNumber(drawn->json, "index"), 0);
        ExpectPicture(0);
        // A browser's own start takes most of it; a page held off by the
        // attack waits for the whole attack, far beyond this.
        EXPECT_LT(took, 10s);
        browser.Stop();
        held.clear();
        // Every connection but the presenter's ends before the next case,
        // and before the process exits under them.
        EXPECT_TRUE(Eventually([] {
            std::lock_guard<std::mutex> lock(ServerLimits().mutex);
            return ServerLimits().sessions == 1;
        }));
    }
    presenter.Stop();
}

}  // namespace
