// SPDX-License-Identifier: GPL-3.0-or-later
// This system with the presenter on a headless sway (scripts/wayland-run.sh
// with two outputs, 1920x1080 and 1280x720): the counter is drawn by a
// Wayland client (WaylandPicture) full screen on HEADLESS-1, the presenter's
// Client runs on sway's XWayland on HEADLESS-2 and shares HEADLESS-1 through
// the ScreenCast portal and PipeWire, and the viewer's Client is on its own
// Xvfb as in the X chains. Each chain starts the portal's wlr backend anew
// (replacing the one running) with its own frame-rate limit: none for
// "sway", 30 a second for "sway-30".
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Chains.h"
#include "CounterScreen.h"
#include "UiTexts.h"
#include "WaylandTestSupport.h"

using namespace std::chrono_literals;

namespace bench {

namespace {

constexpr const char* kCapturedOutput = "HEADLESS-1";
constexpr const char* kPortalBackend = "/usr/libexec/xdg-desktop-portal-wlr";
constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.wlr";
// Where HideSwayDesktop keeps the desktop's Wayland display, for this
// program and the pinned pass it starts.
constexpr const char* kHiddenDisplay = "E2E_SWAY_WAYLAND_DISPLAY";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The first line a command prints, empty when it prints none.
std::string FirstLine(const std::string& command) {
    std::string line;
    if (FILE* out = popen(command.c_str(), "r")) {
        char buffer[512];
        if (std::fgets(buffer, sizeof buffer, out) != nullptr)
            line = buffer;
        pclose(out);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Who owns the portal backend's name on the session bus now.
std::string BackendOwner() {
    return FirstLine(std::string("gdbus call --session --dest org.freedesktop.DBus --object-path "
                                 "/org/freedesktop/DBus --method "
                                 "org.freedesktop.DBus.GetNameOwner ") +
                     kBackendName + " 2>/dev/null");
}

// The refresh rate of an output as sway runs it, in Hz; 0 when unknown.
double OutputRefresh(const std::string& output) {
    const std::string refresh =
        FirstLine("swaymsg -r -t get_outputs | tr -d ' \\n' | sed -n 's/.*\"name\":\"" + output +
                  "\"[^}]*\"current_mode\":{[^}]*\"refresh\":\\([0-9]*\\).*/\\1/p'");
    return std::atof(refresh.c_str()) / 1000.0;
}

// A picture file the Wayland client maps: what it shows is put from here.
struct MappedPicture {
    uint32_t* pixels = nullptr;
    size_t bytes = 0;
    ~MappedPicture() {
        if (pixels != nullptr)
            munmap(pixels, bytes);
    }
    bool Create(const std::string& path, const QImage& picture) {
        bytes = size_t(picture.width()) * picture.height() * 4;
        {
            std::ofstream out(path, std::ios::binary);
            for (int y = 0; y < picture.height(); ++y)
                out.write(reinterpret_cast<const char*>(picture.constScanLine(y)),
                          picture.width() * 4);
            if (!out)
                return false;
        }
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (memory == MAP_FAILED)
            return false;
        pixels = static_cast<uint32_t*>(memory);
        return true;
    }
};

std::string PutArgument(const ScreenArea& a) {
    return " " + std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.width) +
           " " + std::to_string(a.height);
}

struct SwayChain final : Chain {
    int maxFps = 0;                 // the portal's limit; 0: none
    std::string xwayland, wayland;  // the desktop's displays
    PictureClient picture;
    QImage background;
    MappedPicture shown;
    int barStep = 0;

    // The portal's backend with this chain's limit, once it owns its name.
    bool StartPortalBackend(const std::string& out) {
        const std::string config = out + "/xdpw.conf";
        {
            std::ofstream file(config);
            file << "[screencast]\nmax_fps=" << maxFps
                 << "\nchooser_type=simple\nchooser_cmd=" << Environment("XDG_RUNTIME_DIR")
                 << "/chooser.sh\n";
        }
        const std::string before = BackendOwner();
        e2e::Process* backend =
            Spawn("xdg-desktop-portal-wlr", {kPortalBackend, "-r", "-c", config},
                  {"LD_PRELOAD=" + Environment("WAYLAND_SHIM"), "WAYLAND_DISPLAY=" + wayland},
                  out + "/xdpw.out");
        if (backend == nullptr)
            return false;
        programs.push_back({"portal", backend});
        return e2e::WaitFor(
            [&] {
                const std::string owner = BackendOwner();
                return !owner.empty() && owner != before;
            },
            20s);
    }

    bool StartCounterPicture(const std::string& out) {
        if (!ChooseOutput(kCapturedOutput) || !picture.Start(kCapturedOutput, wayland) ||
            picture.width != kScreenW || picture.height != kScreenH) {
            std::fprintf(stderr, "latency: no full-screen Wayland client on %s\n", kCapturedOutput);
            return false;
        }
        background =
            e2e::TestPicture(picture.width, picture.height).convertToFormat(QImage::Format_RGB32);
        const std::string path = out + "/counter.raw";
        return shown.Create(path, background) && picture.Command("map " + path) &&
               picture.Command("put 0 0 " + std::to_string(picture.width) + " " +
                               std::to_string(picture.height));
    }

    bool StartPresenter(const std::string& bin) {
        // The presenter's window goes on the other output, out of the picture.
        if (!Sway("focus output HEADLESS-2") ||
            !presenter.Attach(name + "-presenter", outDir, xwayland))
            return false;
        return presenter.client.Start(
            {bin + "/Client"},
            {"DISPLAY=" + xwayland, "WAYLAND_DISPLAY=" + wayland, "XDG_SESSION_TYPE=wayland",
             "XDG_STATE_HOME=" + presenter.dir, "QT_QPA_PLATFORM=xcb", "VANTREL_LOG_DEBUG=1"},
            presenter.dir + "/client.out");
    }

    // XWayland's root holds no picture, so the menu cannot be seen opening:
    // the share button, then its first item, until the viewer views.
    bool Share() {
        return e2e::WaitFor(
            [&] {
                presenter.ClickAt(70, 20);
                std::this_thread::sleep_for(700ms);
                presenter.ClickAt(50, 44);
                return e2e::WaitFor([&] { return viewer.HasTitle(ui_text::kTitleViewing); }, 4s);
            },
            60s);
    }

    bool Start(const std::string& out) override {
        outDir = out;
        xwayland = Environment("DISPLAY");
        wayland = Environment(kHiddenDisplay);
        if (wayland.empty())
            wayland = Environment("WAYLAND_DISPLAY");
        if (!OnSwayDesktop() || xwayland.empty() || wayland.empty()) {
            std::fprintf(stderr, "latency: %s runs on scripts/wayland-run.sh\n", name.c_str());
            return false;
        }
        const std::string bin = e2e::ProgramFolder();
        if (!StartPortalBackend(out) || !StartCounterPicture(out))
            return false;
        std::printf("          %s %dx%d at %.0f Hz, portal max_fps=%d\n", kCapturedOutput,
                    picture.width, picture.height, OutputRefresh(kCapturedOutput), maxFps);
        e2e::Process* server = Spawn("server", {bin + "/Server"}, {}, out + "/server.out");
        if (server == nullptr || !StartPresenter(bin) ||
            !viewer.Start(name + "-viewer", out, kScreenW, kScreenH) ||
            !viewer.StartClient(bin + "/Client", {"VANTREL_LOG_DEBUG=1"}))
            return false;
        programs.insert(
            programs.begin(),
            {{"presenter", &presenter.client}, {"viewer", &viewer.client}, {"server", server}});
        for (e2e::Machine* m : {&presenter, &viewer}) {
            if (!e2e::WaitFor([&] { return m->HasTitle(ui_text::kTitleIdleConnected); }, 30s)) {
                std::fprintf(stderr, "latency: %s did not connect\n", m->name.c_str());
                return false;
            }
        }
        return Share() && ViewerFullScreen();
    }

    bool OpenCounter() override { return shown.pixels != nullptr; }

    // The strip and the bar's old and new places, put in one commit.
    int64_t ShowCounter(int value) override {
        const int w = picture.width, h = picture.height;
        const ScreenArea strip = StripArea(w, h);
        DrawStrip(value, w, strip.height, shown.pixels + size_t(strip.y) * w);
        const ScreenArea old = BarArea(barStep, w, h);
        for (int y = old.y; y < old.y + old.height; ++y)
            std::memcpy(shown.pixels + size_t(y) * w + old.x,
                        background.constScanLine(y) + old.x * 4, size_t(old.width) * 4);
        barStep = NextBarStep(barStep);
        const ScreenArea bar = BarArea(barStep, w, h);
        for (int y = bar.y; y < bar.y + bar.height; ++y)
            std::fill_n(shown.pixels + size_t(y) * w + bar.x, bar.width, kBarColour);
        std::string committedAt;
        if (!picture.Command("put" + PutArgument(strip) + PutArgument(old) + PutArgument(bar),
                             &committedAt))
            return NowNs();
        return std::atoll(committedAt.c_str());
    }

    std::string PresenterLog() override { return presenter.Log(); }
    std::string ViewerLog() override { return viewer.Log(); }
    void Stop() override { CloseClients(); }

  private:
    std::string outDir;
};

}  // namespace

std::unique_ptr<Chain> MakeSwayChain(const std::string& name) {
    if (name != "sway" && name != "sway-30")
        return nullptr;
    auto chain = std::make_unique<SwayChain>();
    chain->maxFps = name == "sway-30" ? 30 : 0;
    return chain;
}

bool OnSwayDesktop() {
    return !Environment("SWAYSOCK").empty() &&
           !(Environment("WAYLAND_DISPLAY") + Environment(kHiddenDisplay)).empty();
}

void HideSwayDesktop() {
    const std::string wayland = Environment("WAYLAND_DISPLAY");
    if (!OnSwayDesktop() || wayland.empty())
        return;
    setenv(kHiddenDisplay, wayland.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
}

std::string OnSwayDesktopCommand(const std::vector<std::string>& argv) {
    auto quoted = [](const std::string& word) {
        std::string q = "'";
        for (char c : word)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    // The outputs' refresh: sway's own for a headless output unless told.
    const std::string refresh = Environment("WAYLAND_REFRESH");
    std::string command =
        "WAYLAND_OUTPUTS='1920x1080 1280x720' WAYLAND_MAX_FPS=0 WAYLAND_REFRESH=" +
        quoted(refresh.empty() ? "60" : refresh) + " WAYLAND_SHIM=" + quoted(WAYLAND_SHIM_PATH) +
        " QT_QPA_PLATFORM=offscreen " + quoted(WAYLAND_RUN_PATH);
    for (const std::string& word : argv)
        command += " " + quoted(word);
    return command;
}

}  // namespace bench
