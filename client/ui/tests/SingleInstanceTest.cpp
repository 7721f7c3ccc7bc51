// SPDX-License-Identifier: GPL-3.0-or-later
// One window per desktop: the real Client started a second time on the same
// private Xvfb display raises the running window and ends with 0, while a
// Client on another display keeps a window of its own. Runs in a private
// network namespace (the client looks for a server on the fixed ports).
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Harness.h"
#include "UiTexts.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

constexpr auto kDeadline = 30s;
constexpr const char* kCoverTitle = "cover";

// A plain top-level window over the whole screen, above every other.
xcb_window_t MapCover(Display& display) {
    xcb_connection_t* c = display.connection.get();
    xcb_window_t cover = xcb_generate_id(c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, display.root, 0, 0,
                      static_cast<uint16_t>(display.width), static_cast<uint16_t>(display.height),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    };
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, cover, atom("_NET_WM_NAME"), atom("UTF8_STRING"),
                        8, static_cast<uint32_t>(std::strlen(kCoverTitle)), kCoverTitle);
    xcb_map_window(c, cover);
    xcb_flush(c);
    return cover;
}

// The titles of the display's top-level windows, the topmost last.
std::string TopTitle(Display& display) {
    std::vector<Display::TitledWindow> windows = display.ViewableWindows();
    return windows.empty() ? std::string() : windows.back().title;
}

int CountTitle(Display& display, const std::string& title) {
    int n = 0;
    for (const std::string& t : display.WindowTitles())
        n += t == title;
    return n;
}

struct SingleInstanceTest : ::testing::Test {
    std::string outDir = std::string(E2E_OUTPUT_DIR) + "/single-instance";
    Machine first, other;

    void TearDown() override {
        if (HasFailure()) {
            std::printf("---- first %s\n%s\n", first.Titles().c_str(), first.Log().c_str());
            std::printf("---- other %s\n%s\n", other.Titles().c_str(), other.Log().c_str());
        }
    }
};

TEST_F(SingleInstanceTest, SecondStartRaisesTheWindowOtherDisplaysKeepTheirOwn) {
    const std::string title = ui_text::kTitleSearching;
    ASSERT_TRUE(first.Start("first", outDir, 800, 600));
    ASSERT_TRUE(first.StartClient(CLIENT_PATH));
    ASSERT_TRUE(WaitFor([&] { return first.HasTitle(title); }, kDeadline)) << first.Titles();

    MapCover(first.display);
    ASSERT_TRUE(WaitFor([&] { return TopTitle(first.display) == kCoverTitle; }, kDeadline));

    // Started again from the menu: same display, same user, same folders.
    Process again;
    ASSERT_TRUE(again.Start(
        {CLIENT_PATH},
        {"DISPLAY=" + first.display.name, "XDG_STATE_HOME=" + first.dir, "QT_QPA_PLATFORM=xcb"},
        first.dir + "/again.out"));
    ASSERT_TRUE(again.Wait(kDeadline)) << "the second Client kept running";
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return TopTitle(first.display) == title; }, kDeadline))
        << "top window: " << TopTitle(first.display);
    EXPECT_EQ(CountTitle(first.display, title), 1);
    EXPECT_TRUE(first.client.Running());

    // Another desktop of the same user gets a window of its own.
    ASSERT_TRUE(other.Start("other", outDir, 800, 600));
    ASSERT_TRUE(other.StartClient(CLIENT_PATH));
    EXPECT_TRUE(WaitFor([&] { return other.HasTitle(title); }, kDeadline)) << other.Titles();
    EXPECT_TRUE(other.client.Running());
    EXPECT_TRUE(first.client.Running());
}

}  // namespace
