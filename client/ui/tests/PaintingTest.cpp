// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the client area into an image and checks pixels.
#include <gtest/gtest.h>

#include <QColor>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "MainWindow.h"
#include "MonitorListStandIn.h"
#include "Painting.h"
#include "UiFont.h"
#include "UiTexts.h"
#include "WindowContent.h"
#include "core/ClientState.h"
#include "core/PresenterState.h"

namespace {

const QColor kBackground(24, 24, 28);
const QColor kStrip(38, 40, 46);
const QColor kBanner(18, 65, 115);
const QColor kPicture(200, 30, 30);
const QColor kUntouched(255, 0, 255);

// A w x h BGRA picture of one colour.
ImagePixels SolidPicture(int w, int h, QColor c) {
    auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels->size(); i += 4) {
        (*pixels)[i] = static_cast<uint8_t>(c.blue());
        (*pixels)[i + 1] = static_cast<uint8_t>(c.green());
        (*pixels)[i + 2] = static_cast<uint8_t>(c.red());
        (*pixels)[i + 3] = 255;
    }
    return pixels;
}

// Black and white squares of one pixel.
ImagePixels Checkerboard(int w, int h) {
    auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t v = ((x + y) % 2) != 0 ? 255 : 0;
            uint8_t* p = pixels->data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    return pixels;
}

QImage Render(int W, int H) {
    QImage image(W, H, QImage::Format_RGB32);
    image.fill(kUntouched);
    QPainter painter(&image);
    PaintClientArea(painter, W, H);
    painter.end();
    // For looking at the pictures: UI_TEST_SAVE_DIR=/some/dir ui_tests
    if (const char* dir = std::getenv("UI_TEST_SAVE_DIR")) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        static int n = 0;
        image.save(QString("%1/%2-%3.png").arg(dir, info->name()).arg(n++));
    }
    return image;
}

bool Near(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// True when every pixel of row y in [x0, x1) has colour c.
bool RowIs(const QImage& image, int y, QColor c, int x0 = 0, int x1 = -1) {
    if (x1 < 0)
        x1 = image.width();
    for (int x = x0; x < x1; ++x) {
        if (!Near(image.pixelColor(x, y), c))
            return false;
    }
    return true;
}

// Rows in [y0, y1) that hold a pixel differing from c.
std::vector<int> RowsNot(const QImage& image, QColor c, int y0, int y1) {
    std::vector<int> rows;
    for (int y = y0; y < y1; ++y) {
        if (!RowIs(image, y, c))
            rows.push_back(y);
    }
    return rows;
}

// The Windows face does not exist here; the fallback must be a Korean face
// (no boxes for Hangul) at the layout's character cell heights.
TEST(UiFontTest, KoreanFaceAtTheCellHeight) {
    const std::string searching = SearchingStatusText();
    const char* texts[] = {ui_text::kShareButton,     ui_text::kChangeMonitorButton,
                           ui_text::kStopShareButton, ui_text::kStatusConnected,
                           searching.c_str(),         ui_text::kBannerSuffix,
                           ui_text::kTitleViewing,    ui_text::kNotConnected};
    for (auto [cell, weight] : {std::pair{15, 400}, std::pair{18, 600}}) {
        QFont font = MakeUiFont(cell, weight);
        QFontMetricsF metrics(font);
        QRawFont face = QRawFont::fromFont(font);
        SCOPED_TRACE(QFontInfo(font).family().toStdString());
        EXPECT_NEAR(metrics.ascent() + metrics.descent(), cell, 1.0);
        EXPECT_EQ(font.weight(), weight);
        for (const char* text : texts) {
            for (char32_t c : QString::fromUtf8(text).toUcs4()) {
                // The face itself, not the toolkit's fallback fonts.
                if (c >= 0xAC00 && c <= 0xD7A3) {
                    ASSERT_TRUE(face.supportsCharacter(c))
                        << "no glyph for U+" << std::hex << static_cast<uint32_t>(c);
                }
            }
        }
    }
}

// The smallest rectangle inside area holding every pixel that is not c.
QRect InkBounds(const QImage& image, QColor c, const QRect& area) {
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!Near(image.pixelColor(x, y), c))
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

struct PaintingTest : ::testing::Test {
    void SetUp() override {
        ResetClientStateForTesting();
        SetStandInMonitors({{1920, 1080}});
    }
    void TearDown() override { ResetClientStateForTesting(); }
};

TEST(PlaceImageTest, FitsCentresAndSmoothsOnlyWhenShrinking) {
    struct Case {
        int W, A, T, w, h;
        int x, y, dw, dh;
        bool smooth;
    };
    const Case cases[] = {
        {1000, 640, 0, 1920, 1080, 0, 39, 1000, 562, true},   // viewing
        {1000, 600, 40, 1920, 1080, 0, 59, 1000, 562, true},  // sharing, below the strip
        {1000, 640, 0, 1000, 640, 0, 0, 1000, 640, false},    // exactly the area
        {1000, 640, 0, 500, 320, 0, 0, 1000, 640, false},     // enlarged
        {1000, 640, 0, 640, 1280, 340, 0, 320, 640, true},    // tall: bars left and right
        {1000, 1, 0, 1920, 1080, 499, 0, 1, 1, true},         // at least one pixel
        {1000, 640, 0, 999, 640, 0, 0, 999, 640, false},      // s = 1 by height
    };
    for (const Case& c : cases) {
        ImagePlacement p = PlaceImage(c.W, c.A, c.T, c.w, c.h);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.W << "x" << c.A);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.width, c.dw);
        EXPECT_EQ(p.height, c.dh);
        EXPECT_EQ(p.smooth, c.smooth);
    }
}

TEST_F(PaintingTest, ViewingDrawsThePictureWithBarsAndNoStrip) {
    clientState.role = ShareRole::Viewing;
    PublishDisplayFrame(SolidPicture(1920, 1080, kPicture), 1920, 1080);
    QImage out = Render(1000, 640);
    EXPECT_TRUE(RowIs(out, 0, kBackground));
    EXPECT_TRUE(RowIs(out, 38, kBackground));
    EXPECT_TRUE(RowIs(out, 39, kPicture));
    EXPECT_TRUE(RowIs(out, 600, kPicture));
    EXPECT_TRUE(RowIs(out, 601, kBackground));
    EXPECT_TRUE(RowIs(out, 639, kBackground));
}

TEST_F(PaintingTest, PresenterLineTextTable) {
    struct Case {
        ShareRole role;
        bool fullScreen;
        bool present;
        PeerNames names;
        std::string line;
    } cases[] = {
        {ShareRole::Viewing, false, true, {"PC-01", "김선생"}, "발표: 김선생 (PC-01)"},
        {ShareRole::Viewing, false, true, {"PC-01", ""}, "발표: PC-01"},
        {ShareRole::Viewing, false, true, {"", "김선생"}, "발표: 김선생"},
        {ShareRole::Viewing, false, true, {"", ""}, "발표: 10.0.0.5"},
        {ShareRole::Viewing, true, true, {"PC-01", "김선생"}, ""},  // full screen: the picture only
        {ShareRole::Viewing, false, false, {}, ""},                 // a server that names nobody
        {ShareRole::Idle, false, true, {"PC-01", "김선생"}, ""},
        {ShareRole::Sharing, false, true, {"PC-01", "김선생"}, ""},
    };
    for (const Case& c : cases) {
        SetPresenter({c.names, "10.0.0.5"}, c.present);
        EXPECT_EQ(PresenterStripText(c.role, c.fullScreen), c.line) << c.line;
    }
}

// A viewer whose server names the presenter has the strip back, the name
// in it at the left, and the picture below it; in full screen neither.
TEST_F(PaintingTest, ViewingNamesThePresenterInTheStripAboveThePicture) {
    clientState.role = ShareRole::Viewing;
    SetPresenter({{"PC-01", "김선생"}, "10.0.0.5"}, true);
    PublishDisplayFrame(SolidPicture(1920, 1080, kPicture), 1920, 1080);
    QImage out = Render(1000, 640);
    for (int y : {0, 39})
        EXPECT_TRUE(RowIs(out, y, kStrip)) << y;
    QRect ink = InkBounds(out, kStrip, QRect(0, 0, 1000, 40));
    ASSERT_FALSE(ink.isEmpty()) << "no presenter line";
    EXPECT_GE(ink.left(), kPresenterLineMargin - 1);
    EXPECT_LT(ink.right(), 500) << "a short line, at the left";
    EXPECT_NEAR(ink.top(), 39 - ink.bottom(), 4) << "centred in the strip";
    // A = 600: 1000 x 562 at (0, 59), as while sharing.
    EXPECT_TRUE(RowIs(out, 58, kBackground));
    EXPECT_TRUE(RowIs(out, 59, kPicture));
    EXPECT_TRUE(RowIs(out, 620, kPicture));
    EXPECT_TRUE(RowIs(out, 621, kBackground));

    clientState.fullScreen = true;
    QImage full = Render(1000, 640);
    EXPECT_TRUE(RowIs(full, 0, kBackground));
    EXPECT_TRUE(RowIs(full, 39, kPicture));
    EXPECT_TRUE(RowIs(full, 600, kPicture));
    clientState.fullScreen = false;

    // A name too long for the window is cut, never drawn past the margin.
    SetPresenter({{std::string(64, 'W'), std::string(64, 'W')}, "10.0.0.5"}, true);
    QImage narrow = Render(kMinClientWidth, 200);
    QRect cut = InkBounds(narrow, kStrip, QRect(0, 0, kMinClientWidth, 40));
    ASSERT_FALSE(cut.isEmpty());
    EXPECT_LE(cut.right(), kMinClientWidth - kPresenterLineMargin);
}

TEST_F(PaintingTest, SharingDrawsStripBannerAndPictureBelow) {
    clientState.role = ShareRole::Sharing;
    clientState.connected = true;
    PublishDisplayFrame(SolidPicture(1920, 1080, kPicture), 1920, 1080);
    QImage out = Render(1000, 640);
    for (int y : {0, 39})
        EXPECT_TRUE(RowIs(out, y, kStrip)) << y;
    // The banner covers rows 40 to 81; its text sits in the middle rows.
    for (int y : {40, 41, 80, 81})
        EXPECT_TRUE(RowIs(out, y, kBanner)) << y;
    EXPECT_FALSE(RowsNot(out, kBanner, 42, 80).empty()) << "banner text missing";
    // One line, centred both ways in the banner.
    QRect ink = InkBounds(out, kBanner, QRect(0, 40, 1000, 42));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.left(), 1000 - 1 - ink.right(), 3);
    EXPECT_NEAR(ink.top() - 40, 81 - ink.bottom(), 4);
    EXPECT_LT(ink.height(), 24);
    EXPECT_TRUE(RowIs(out, 82, kPicture));
    EXPECT_TRUE(RowIs(out, 620, kPicture));
    EXPECT_TRUE(RowIs(out, 621, kBackground));
}

TEST_F(PaintingTest, ScalesSmoothlyOnlyWhenShrinking) {
    clientState.role = ShareRole::Viewing;
    // Exactly the area: every pixel is the picture's own.
    PublishDisplayFrame(Checkerboard(1000, 640), 1000, 640);
    QImage same = Render(1000, 640);
    for (int y = 0; y < 640; y += 7) {
        for (int x = 0; x < 1000; x += 3) {
            int v = ((x + y) % 2) != 0 ? 255 : 0;
            ASSERT_EQ(same.pixelColor(x, y), QColor(v, v, v)) << x << "," << y;
        }
    }
    // Shrunk: a smoothed checkerboard turns grey instead of black or white.
    PublishDisplayFrame(Checkerboard(1920, 1080), 1920, 1080);
    QImage shrunk = Render(1000, 640);
    int grey = 0;
    for (int x = 100; x < 900; ++x) {
        int v = shrunk.pixelColor(x, 320).red();
        if (v > 40 && v < 215)
            ++grey;
    }
    EXPECT_GT(grey, 700);
}

TEST_F(PaintingTest, IdleShowsStatusTextEvenWithAPictureHeld) {
    clientState.role = ShareRole::Idle;
    clientState.connected = true;
    PublishDisplayFrame(SolidPicture(1920, 1080, kPicture), 1920, 1080);
    QImage out = Render(1000, 640);
    for (int y = 0; y < 640; y += 5) {
        for (int x = 0; x < 1000; x += 5) {
            ASSERT_FALSE(Near(out.pixelColor(x, y), kPicture, 30)) << x << "," << y;
        }
    }
    EXPECT_TRUE(RowIs(out, 0, kStrip));
    // Two lines of text right below the strip, inside the margins.
    std::vector<int> text = RowsNot(out, kBackground, 40, 640);
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.front(), 40 + 10);
    EXPECT_LT(text.back(), 40 + 60);
    for (int y = 40; y < 640; ++y) {
        EXPECT_TRUE(RowIs(out, y, kBackground, 0, 20) && RowIs(out, y, kBackground, 980, 1000))
            << y;
    }
    // Centred between the margins.
    QRect ink = InkBounds(out, kBackground, QRect(0, 40, 1000, 600));
    EXPECT_NEAR(ink.left() - 20, 979 - ink.right(), 3);
}

TEST_F(PaintingTest, ViewingBeforeTheFirstPictureShowsTextAtTheTop) {
    clientState.role = ShareRole::Viewing;
    clientState.connected = true;
    QImage out = Render(1000, 640);
    EXPECT_FALSE(RowsNot(out, kBackground, 0, 640).empty());
    std::vector<int> text = RowsNot(out, kBackground, 0, 640);
    EXPECT_LT(text.front(), 10);
    EXPECT_TRUE(RowIs(out, 0, kBackground, 0, 20));
}

TEST_F(PaintingTest, ServerLabelFollowsAfterABlankLineAndEmptyAddsNothing) {
    clientState.role = ShareRole::Idle;
    QImage plain = Render(1000, 640);
    SetServerLabel("서버 주소: 127.0.0.1 (기본값)");
    QImage labelled = Render(1000, 640);
    std::vector<int> a = RowsNot(plain, kBackground, 40, 640);
    std::vector<int> b = RowsNot(labelled, kBackground, 40, 640);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.front(), b.front());
    // Below the status lines: one blank line, then the label's line.
    EXPECT_GT(b.back(), a.back() + 25);
    // The status text rows are the same in both pictures.
    for (int y = a.front(); y <= a.back(); ++y) {
        EXPECT_EQ(plain.copy(0, y, 1000, 1), labelled.copy(0, y, 1000, 1)) << y;
    }
}

// Rows in [y0, y1) with a pixel for which is(colour) holds.
template <typename Is>
std::vector<int> RowsWith(const QImage& image, Is is, int y0, int y1) {
    std::vector<int> rows;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (is(image.pixelColor(x, y))) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

bool Amber(QColor c) {
    return c.red() > 200 && c.green() > 140 && c.blue() < 120;
}

// After a share ended with the connection: the notice in its own colour on
// the first line, the usual status text unchanged one blank line below.
TEST_F(PaintingTest, ShareLostNoticeStandsAboveTheStatusText) {
    clientState.role = ShareRole::Idle;
    SetServerLabel("서버 주소: 127.0.0.1 (기본값)");
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        clientState.connected = connected;
        clientState.shareLostWithConnection = false;
        QImage plain = Render(1000, 640);
        clientState.shareLostWithConnection = true;
        QImage told = Render(1000, 640);
        EXPECT_TRUE(RowsWith(plain, Amber, 0, 640).empty());
        std::vector<int> notice = RowsWith(told, Amber, 40, 640);
        ASSERT_FALSE(notice.empty());
        EXPECT_LT(notice.front(), 40 + 10);
        EXPECT_LT(notice.back(), 40 + 30) << "one line";
        std::vector<int> a = RowsNot(plain, kBackground, 40, 640);
        ASSERT_FALSE(a.empty());
        QImage text = plain.copy(0, a.front(), 1000, a.back() - a.front() + 1);
        int shift = 0;
        for (int d = 1; d < 100 && shift == 0; ++d) {
            if (told.copy(0, a.front() + d, 1000, text.height()) == text)
                shift = d;
        }
        ASSERT_GT(shift, 0) << "the status text is not there, unchanged, below the notice";
        EXPECT_GT(a.front() + shift, notice.back() + 15) << "a blank line between";
        EXPECT_TRUE(RowsWith(told, Amber, a.front() + shift, 640).empty());
    }
}

// A locked lab's refusals: the notice in its own colour above the searching
// text while not connected, gone once connected; an unusable key file takes
// the searching text's place, with its reason, and has no notice.
TEST_F(PaintingTest, LockedLabStatusesAreShownWhileNotConnected) {
    clientState.role = ShareRole::Idle;
    clientState.lab.mode = LabMode::KeyUnusable;
    clientState.lab.problem = "the lab key /etc/vantrel/lab.key is malformed: line 1";
    const struct {
        LabStatus status;
        const char* notice;  // null: none
        bool searching;      // the searching text is there
    } cases[] = {
        {LabStatus::None, nullptr, true},
        {LabStatus::WrongKey, ui_text::kLabWrongKey, true},
        {LabStatus::ServerOpen, ui_text::kLabServerOpen, true},
        {LabStatus::KeyUnusable, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        clientState.labStatus = c.status;
        for (bool connected : {false, true}) {
            clientState.connected = connected;
            const char* notice = StatusNotice();
            const std::string text = StatusText(connected, "");
            if (connected) {
                EXPECT_EQ(notice, nullptr);
                EXPECT_EQ(text, ui_text::kStatusConnected);
                continue;
            }
            EXPECT_EQ(std::string(notice == nullptr ? "" : notice),
                      std::string(c.notice == nullptr ? "" : c.notice));
            EXPECT_EQ(text == SearchingStatusText(), c.searching);
            EXPECT_EQ(RowsWith(Render(1000, 640), Amber, 40, 640).empty(), c.notice == nullptr);
        }
    }
    clientState.connected = false;
    EXPECT_EQ(StatusText(false, ""), std::string(ui_text::kLabKeyUnusable) + "\n" +
                                         clientState.lab.problem + "\n" +
                                         ui_text::kLabKeyUnusableEnd);
}

// Until connected the text says where server_ip.txt goes: the file this
// installation reads (on an installed machine the program folder's link
// leads to /etc/vantrel/server_ip.txt), not a place beside the program.
TEST_F(PaintingTest, SearchingTextNamesTheFileTheClientReads) {
    const std::string file =
        std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/server_ip.txt";
    const std::string searching =
        "실습실 화면 공유 서버를 찾는 중입니다...\n(서버 프로그램이 실행 중인지 확인해 주세요. "
        "자동 탐색이 안 되면 " +
        file + " 에 서버 IP를 적어 주세요.)";
    EXPECT_EQ(StatusText(false, ""), searching);
    EXPECT_EQ(StatusText(false, "서버 주소: 127.0.0.1 (기본값)"),
              searching + "\n\n서버 주소: 127.0.0.1 (기본값)");
    EXPECT_EQ(StatusText(false, "").find("옆에"), std::string::npos);
}

TEST_F(PaintingTest, SearchingAndConnectedTextsDiffer) {
    clientState.role = ShareRole::Idle;
    QImage searching = Render(1000, 640);
    clientState.connected = true;
    QImage connected = Render(1000, 640);
    EXPECT_NE(searching, connected);
}

TEST_F(PaintingTest, EmptyClientAreaDrawsNothing) {
    clientState.role = ShareRole::Viewing;
    PublishDisplayFrame(SolidPicture(64, 64, kPicture), 64, 64);
    for (auto [W, H] : {std::pair{0, 640}, std::pair{1000, 0}, std::pair{-5, 10}}) {
        QImage image(100, 100, QImage::Format_RGB32);
        image.fill(kUntouched);
        QPainter painter(&image);
        PaintClientArea(painter, W, H);
        painter.end();
        EXPECT_TRUE(RowIs(image, 0, kUntouched) && RowIs(image, 99, kUntouched)) << W << "x" << H;
    }
}

TEST_F(PaintingTest, ClearedFrameIsNotDrawnWhileAnOldReferenceLives) {
    clientState.role = ShareRole::Viewing;
    PublishDisplayFrame(SolidPicture(1000, 640, kPicture), 1000, 640);
    ImagePixels held;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(TakeDisplayFrame(held, w, h));
    ClearDisplayFrame();
    QImage out = Render(1000, 640);
    EXPECT_FALSE(Near(out.pixelColor(500, 320), kPicture, 30));
    EXPECT_EQ((*held)[2], kPicture.red());
}

// On a scaled desktop the picture is drawn at device pixels: a window of
// 1000 x 640 logical pixels at ratio 2 paints 2000 x 1280 device pixels,
// and an enlarged checkerboard stays pure black and white (no smoothing).
TEST_F(PaintingTest, PaintsAtDevicePixelsOnAScaledDesktop) {
    clientState.role = ShareRole::Viewing;
    PublishDisplayFrame(Checkerboard(1920, 1080), 1920, 1080);
    QWidget window;
    window.resize(1000, 640);
    QImage out(2000, 1280, QImage::Format_RGB32);
    out.setDevicePixelRatio(2);
    out.fill(kUntouched);
    QPainter painter(&out);
    PaintMainWindow(&window, painter);
    painter.end();
    ImagePlacement p = PlaceImage(2000, 1280, 0, 1920, 1080);
    ASSERT_FALSE(p.smooth);
    EXPECT_TRUE(RowIs(out, p.y - 1, kBackground));
    EXPECT_TRUE(RowIs(out, p.y + p.height, kBackground));
    EXPECT_TRUE(RowIs(out, 1279, kBackground));
    for (int x = 0; x < 2000; x += 7) {
        int v = out.pixelColor(x, 640).red();
        ASSERT_TRUE(v == 0 || v == 255) << x << ": " << v;
    }
}

// The window's own paint handler covers every pixel (no erase happens first).
TEST_F(PaintingTest, WindowPaintCoversTheWholeClientArea) {
    clientState.role = ShareRole::Viewing;
    PublishDisplayFrame(SolidPicture(1920, 1080, kPicture), 1920, 1080);
    std::unique_ptr<MainWindow> window(CreateMainWindow());
    window->resize(1000, 640);
    QImage out = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(out.size(), QSize(1000, 640));
    EXPECT_TRUE(RowIs(out, 0, kBackground));
    EXPECT_TRUE(RowIs(out, 300, kPicture));
    EXPECT_TRUE(RowIs(out, 639, kBackground));
    InstallPostFunction(nullptr);
    clientState.mainWindow = nullptr;
}

}  // namespace
