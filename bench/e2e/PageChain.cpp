// SPDX-License-Identifier: GPL-3.0-or-later
// The browser page as the viewer: Server and a presenter Client as in this
// system's chain, and on the viewer's display Chromium or Firefox ESR in a
// kiosk window showing the page from 9522 (http://localhost, a secure
// context, so WebCodecs), placed over the whole 1920 x 1080 screen.
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "BrowserCommand.h"
#include "Chains.h"
#include "CounterScreen.h"
#include "UiTexts.h"

using namespace std::chrono_literals;

namespace bench {

namespace {

constexpr const char* kPageUrl = "http://localhost:9522/";

struct PageChain final : Chain {
    bool firefox = false;
    std::string url = kPageUrl;
    e2e::Process* browser = nullptr;

    // The browser's command line, its profile made in the viewer's folder.
    std::vector<std::string> BrowserCommand() {
        std::string profile = viewer.dir + "/profile";
        std::filesystem::create_directories(profile);
        if (!firefox) {
            std::vector<std::string> argv = ChromiumArguments(profile, false);
            argv.insert(argv.end(), {"--kiosk", url});
            return argv;
        }
        if (!WriteFirefoxPrefs(profile))
            return {};
        return {FirefoxPath(), "--no-remote", "--profile", profile, "--kiosk", url};
    }

    // The browser's window once its title begins with prefix.
    bool PageWindow(const std::string& prefix, xcb_window_t& window) {
        return e2e::WaitFor(
            [&] {
                for (const auto& w : viewer.display.ViewableWindows()) {
                    if (w.title.rfind(prefix, 0) == 0) {
                        window = w.window;
                        return true;
                    }
                }
                return false;
            },
            60s);
    }

    // Over the whole screen: without a window manager a kiosk window keeps
    // the size the browser chose.
    bool CoverScreen(xcb_window_t window) {
        xcb_connection_t* c = viewer.display.connection.get();
        const uint32_t where[] = {0, 0, kScreenW, kScreenH};
        xcb_configure_window(c, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             where);
        xcb_flush(c);
        return e2e::WaitFor(
            [&] {
                xcb_get_geometry_reply_t* g =
                    xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
                bool covers = g != nullptr && g->x == 0 && g->y == 0 && g->width == kScreenW &&
                              g->height == kScreenH;
                std::free(g);
                return covers;
            },
            10s);
    }

    bool Start(const std::string& out) override {
        if ((firefox ? FirefoxPath() : ChromiumPath()).empty()) {
            std::fprintf(stderr, "latency: %s is not installed\n",
                         firefox ? "firefox-esr" : "chromium");
            return false;
        }
        if (!StartDisplays(out))
            return false;
        std::string bin = e2e::ProgramFolder();
        e2e::Process* server = Spawn("server", {bin + "/Server"}, {}, out + "/server.out");
        if (server == nullptr || !presenter.StartClient(bin + "/Client"))
            return false;
        if (!e2e::WaitFor([&] { return presenter.HasTitle(ui_text::kTitleIdleConnected); }, 30s)) {
            std::fprintf(stderr, "latency: the presenter did not connect\n");
            return false;
        }
        std::vector<std::string> command = BrowserCommand();
        browser = command.empty() ? nullptr
                                  : Spawn(name, command,
                                          {"DISPLAY=" + viewer.display.name, "HOME=" + viewer.dir},
                                          out + "/" + name + ".out");
        xcb_window_t window = 0;
        if (browser == nullptr || !PageWindow(ui_text::kTitleIdleConnected, window) ||
            !CoverScreen(window)) {
            std::fprintf(stderr, "latency: the page did not open (%s)\n", viewer.Titles().c_str());
            return false;
        }
        programs = {{"presenter", &presenter.client}, {name, browser}, {"server", server}};
        if (!presenter.OpenShareMenu(30s) || !presenter.ChooseFirstMonitor())
            return false;
        return PageWindow(ui_text::kTitleViewing, window);
    }
    void Stop() override {
        presenter.display.RequestClose(presenter.window);
        presenter.client.Wait(10s);
        if (browser != nullptr) {
            browser->Kill(SIGTERM);
            browser->Wait(10s);
        }
    }
};

}  // namespace

// "chromium" or "firefox", optionally with the page's query after it
// ("chromium?paint=planes"), to measure one way of painting.
std::unique_ptr<Chain> MakePageChain(const std::string& name) {
    const size_t query = name.find('?');
    const std::string browser = name.substr(0, query);
    if (browser != "chromium" && browser != "firefox")
        return nullptr;
    auto chain = std::make_unique<PageChain>();
    chain->firefox = browser == "firefox";
    if (query != std::string::npos)
        chain->url += name.substr(query);
    return chain;
}

}  // namespace bench
