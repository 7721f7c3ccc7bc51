// SPDX-License-Identifier: GPL-3.0-or-later
#include "Chains.h"

#include <net/if.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "CounterScreen.h"
#include "UiTexts.h"
#include "lab/SecureChannel.h"

using namespace std::chrono_literals;

namespace bench {

namespace {

// Makes the benchmark's chains by name and runs them. MakeChain picks the type and sets its name,
// which must happen before Start because the displays are named after it. Start then brings up
// both displays, spawns the programs and, for this system's chain, drives the Clients until the
// viewer is full screen. The chain owns the processes that Spawn starts, while its list of
// programs holds bare pointers to them or to the Clients of its two machines.
constexpr const char* kVncPort = "5931";
constexpr const char* kStreamUrl = "tcp://127.0.0.1:5932";

std::vector<std::string> VncServer(const std::string& display) {
    return {"/usr/bin/x11vnc", "-display", display,    "-rfbport", kVncPort,
            "-localhost",      "-nopw",    "-forever", "-shared",  "-quiet"};
}

std::vector<std::string> VncViewer() {
    // The double colon marks the number as a port; after a single one it could be read as a
    // display number.
    return {"/usr/bin/xtigervncviewer", "-FullScreen", "-SecurityTypes", "None",
            std::string("127.0.0.1::") + kVncPort};
}

std::vector<std::string> Grabber(const std::string& display) {
    // listen=1 makes ffmpeg the TCP server, so it has to run before Player connects. The grabbed
    // size is fixed and fits the default presenter screen, which the anchors keep.
    return {"/usr/bin/ffmpeg", "-loglevel",  "error",     "-f",
            "x11grab",         "-framerate", "30",        "-video_size",
            "1920x1080",       "-i",         display,     "-c:v",
            "libx264",         "-preset",    "ultrafast", "-tune",
            "zerolatency",     "-f",         "mpegts",    std::string(kStreamUrl) + "?listen=1"};
}

std::vector<std::string> Player() {
    return {"/usr/bin/ffplay", "-loglevel", "error",     "-fs",        "-an",     "-fflags",
            "nobuffer",        "-flags",    "low_delay", "-framedrop", kStreamUrl};
}

std::string Joined(const std::vector<std::string>& argv) {
    // Arguments are joined by plain spaces without quoting: the line is for reading, and Spawn
    // gets the vector itself.
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

constexpr const char* kGroup = "239.214.0.1";
// NotAsNamed searches the viewer's log for these two texts, so they have to match the Client's
// wording; otherwise a good multicast run would be reported as never on the group.
constexpr const char* kFromGroup = "Multicast: the video comes from the group";
constexpr const char* kBackOnTcp = "the video comes over TCP again";

// True when this process has no network interface but lo: a private
// namespace such as scripts/netns-run.sh makes.
bool InPrivateNamespace() {
    struct if_nameindex* names = ::if_nameindex();
    // A failed query counts as not private, so no route is added on a guess.
    if (names == nullptr)
        return false;
    bool onlyLoopback = true;
    // The list ends with an entry whose index is 0. One other name, such as "eth0" beside "lo",
    // makes the result false.
    for (struct if_nameindex* n = names; n->if_index != 0; ++n)
        onlyLoopback = onlyLoopback && std::string(n->if_name) == "lo";
    ::if_freenameindex(names);
    return onlyLoopback;
}

// Whether this namespace routes 239.0.0.0/8 already (a pass re-run on the
// sway desktop as another user finds the route its first part added).
bool GroupRouted() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string device, destination, gateway, flags, refs, use, metric, mask;
        if (fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask &&
            destination == "000000EF" && mask == "000000FF")
            return true;
    }
    return false;
}

}  // namespace

// The group's datagrams need a route; in the private namespace only lo is
// up, and it carries them from the server to the viewer as a LAN would.
// The machine's own routes are never touched.
bool RouteGroupThroughLoopback(const std::string& out) {
    if (GroupRouted())
        return true;
    // This test comes before the ip command, so outside a private namespace the function fails
    // without having changed a route.
    if (!InPrivateNamespace()) {
        std::fprintf(stderr,
                     "latency: the multicast chain adds a route for 239.0.0.0/8 to lo; run it in "
                     "a private network namespace (scripts/netns-run.sh)\n");
        return false;
    }
    // The exit code is looked at only once Start and Wait have succeeded. "replace" also works
    // where the route exists already, unlike "add".
    e2e::Process ip;
    if (!ip.Start({"/usr/sbin/ip", "route", "replace", "239.0.0.0/8", "dev", "lo"}, {},
                  out + "/route.out") ||
        !ip.Wait(10s) || ip.exitCode != 0) {
        std::fprintf(stderr, "latency: no route for the group through lo (%s/route.out)\n",
                     out.c_str());
        return false;
    }
    return true;
}

namespace {

struct OurChain final : Chain {
    bool locked = false;     // a lab key on all three: everything through the lab channel
    bool multicast = false;  // the server sends to a group; the viewer takes it from there

    bool Start(const std::string& out) override {
        if (!StartDisplays(out) || (multicast && !RouteGroupThroughLoopback(out)))
            return false;
        std::string bin = e2e::ProgramFolder();
        std::vector<std::string> serverArgv = {bin + "/Server"};
        if (multicast)
            serverArgv.insert(serverArgv.end(), {"--multicast", kGroup});
        // These settings go to the two Clients only; the server is spawned with an empty list and
        // takes its options from its arguments.
        std::vector<std::string> env = {"VANTREL_LOG_DEBUG=1"};
        if (locked) {
            // One new key file in the output folder serves all three programs: the server gets its
            // path as an argument, the Clients through the environment. If it can't be made, Start
            // ends before any of them runs.
            const std::string key = out + "/" + kLabKeyFileName;
            std::string why;
            if (!CreateNewLab(key, why)) {
                std::fprintf(stderr, "latency: no lab key: %s\n", why.c_str());
                return false;
            }
            serverArgv.insert(serverArgv.end(), {"--lab-key", key});
            env.push_back(std::string(kLabKeyEnvironment) + "=" + key);
        }
        // The server is spawned first because both Clients connect to it; if it fails, neither
        // Client is started.
        e2e::Process* server = Spawn("server", serverArgv, {}, out + "/server.out");
        if (server == nullptr || !presenter.StartClient(bin + "/Client", env) ||
            !viewer.StartClient(bin + "/Client", env))
            return false;
        programs = {
            {"presenter", &presenter.client}, {"viewer", &viewer.client}, {"server", server}};
        // Both Clients have to be connected before sharing begins. Each has its own 30 seconds, so
        // this loop can take up to a minute.
        for (e2e::Machine* m : {&presenter, &viewer}) {
            if (!e2e::WaitFor([&] { return m->HasTitle(ui_text::kTitleIdleConnected); }, 30s)) {
                std::fprintf(stderr, "latency: %s did not connect\n", m->name.c_str());
                return false;
            }
        }
        // The presenter has to share first: ViewerFullScreen waits for the viewer's viewing title
        // and would run into its timeout without a picture to view.
        if (!presenter.OpenShareMenu(30s) || !presenter.ChooseFirstMonitor())
            return false;
        return ViewerFullScreen();
    }
    std::string PresenterLog() override { return presenter.Log(); }
    std::string ViewerLog() override { return viewer.Log(); }
    std::string NotAsNamed() override {
        if (!multicast)
            return {};
        const std::string log = viewer.Log();
        if (log.find(kFromGroup) == std::string::npos)
            return "the viewer never took the video from the group";
        // One fallback anywhere in the log rules the run out, even if the video came from the
        // group before it, since the figures would then mix both ways.
        if (log.find(kBackOnTcp) != std::string::npos)
            return "the viewer fell back to TCP";
        return {};
    }
    void Stop() override { CloseClients(); }
};

// An anchor: a sender on the presenter's display, listening, and a
// receiver full screen on the viewer's.
struct AnchorChain final : Chain {
    std::string senderName, receiverName;
    // Functions rather than finished command lines, because the sender's needs the display name,
    // which is known only once StartDisplays has run.
    std::vector<std::string> (*sender)(const std::string& display);
    std::vector<std::string> (*receiver)();

    bool Start(const std::string& out) override {
        if (!StartDisplays(out))
            return false;
        e2e::Process* send =
            Spawn(senderName, sender(presenter.display.name), {}, out + "/" + senderName + ".out");
        std::this_thread::sleep_for(1s);  // listening
        // The sender is told its display by argument, the receiver through DISPLAY. The dummy
        // audio driver lets an SDL player run without a sound device.
        e2e::Process* receive =
            Spawn(receiverName, receiver(),
                  {"DISPLAY=" + viewer.display.name, "HOME=" + viewer.dir, "SDL_AUDIODRIVER=dummy"},
                  out + "/" + receiverName + ".out");
        if (send == nullptr || receive == nullptr)
            return false;
        programs = {{senderName, send}, {receiverName, receive}};
        return true;
    }
};

std::unique_ptr<Chain> MakeAnchor(const std::string& senderName,
                                  std::vector<std::string> (*sender)(const std::string&),
                                  const std::string& receiverName,
                                  std::vector<std::string> (*receiver)()) {
    auto chain = std::make_unique<AnchorChain>();
    chain->senderName = senderName;
    chain->sender = sender;
    chain->receiverName = receiverName;
    chain->receiver = receiver;
    return chain;
}

}  // namespace

bool Chain::StartDisplays(const std::string& out) {
    // Only the presenter's screen varies in size; the viewer's stays at kScreenW x kScreenH, which
    // StripReader relies on for its fixed rows and cells.
    if (!presenter.Start(name + "-presenter", out, presenterW, presenterH) ||
        !viewer.Start(name + "-viewer", out, kScreenW, kScreenH)) {
        std::fprintf(stderr, "latency: Xvfb did not start\n");
        return false;
    }
    presenter.display.SetBackground(e2e::TestPicture(presenterW, presenterH));
    return true;
}

bool Chain::ViewerFullScreen() {
    // The click has to wait for the viewing title, as a double click means full screen only while
    // viewing.
    if (!e2e::WaitFor([&] { return viewer.HasTitle(ui_text::kTitleViewing); }, 30s))
        return false;
    // A double click while viewing: full screen.
    viewer.ClickAt(viewer.where.width() / 2, viewer.where.height() / 2, 2);
    // The title is the same in a window and full screen, so the window's rectangle must also cover
    // the whole viewer screen from 0, 0.
    return e2e::WaitFor(
        [&] {
            return viewer.HasTitle(ui_text::kTitleViewing) &&
                   viewer.where == QRect(0, 0, kScreenW, kScreenH);
        },
        30s);
}

void Chain::CloseClients() {
    // Both windows are asked to close before either is waited for, so the two Clients shut down
    // side by side. The waits add up to 20 seconds at most, and their results are not used.
    for (e2e::Machine* m : {&presenter, &viewer})
        m->display.RequestClose(m->window);
    for (e2e::Machine* m : {&presenter, &viewer})
        m->client.Wait(10s);
}

bool Chain::OpenCounter() {
    return counter.Open(presenter.display.name);
}

int64_t Chain::ShowCounter(int value) {
    return counter.Show(value);
}

e2e::Process* Chain::Spawn(const std::string& who, const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& log) {
    auto process = std::make_unique<e2e::Process>();
    if (!process->Start(argv, env, log)) {
        std::fprintf(stderr, "latency: %s did not start\n", who.c_str());
        return nullptr;
    }
    // The returned pointer stays good when the vector grows, since only the unique_ptrs move and
    // not the processes. A process that failed to start is never added, and the caller gets null.
    processes.push_back(std::move(process));
    return processes.back().get();
}

namespace {

// This system's chain from a larger presenter screen, by its name.
struct PresenterSize {
    const char* name;
    int width, height;
};
constexpr PresenterSize kPresenterSizes[] = {{"ours-1440p", 2560, 1440},
                                             {"ours-2160p", 3840, 2160}};

// The chain of that name, nameless; null for a name none has.
std::unique_ptr<Chain> NewChain(const std::string& name) {
    // The three names share one type and differ in its flags, so at most one flag is set: no chain
    // is both locked and multicast, and the larger sizes are neither.
    if (name == "ours" || name == "locked" || name == "multicast") {
        auto ours = std::make_unique<OurChain>();
        ours->locked = name == "locked";
        ours->multicast = name == "multicast";
        return ours;
    }
    for (const PresenterSize& size : kPresenterSizes) {
        if (name == size.name) {
            auto ours = std::make_unique<OurChain>();
            ours->presenterW = size.width;
            ours->presenterH = size.height;
            return ours;
        }
    }
    if (name == "vnc")
        return MakeAnchor("x11vnc", VncServer, "xtigervncviewer", VncViewer);
    if (name == "ffmpeg")
        return MakeAnchor("ffmpeg", Grabber, "ffplay", Player);
    // Both makers give null for a name that isn't theirs. The page maker comes last and gets the
    // name whole, because a query may follow the browser's; its null means that no chain has this
    // name.
    if (std::unique_ptr<Chain> sway = MakeSwayChain(name))
        return sway;
    return MakePageChain(name);
}

}  // namespace

std::unique_ptr<Chain> MakeChain(const std::string& name) {
    std::unique_ptr<Chain> chain = NewChain(name);
    // The name is set here for every type alike, and an unknown name stays null for the caller to
    // check.
    if (chain != nullptr)
        chain->name = name;
    return chain;
}

std::vector<std::string> AllChainNames() {
    std::vector<std::string> names = {"ours"};
    for (const PresenterSize& size : kPresenterSizes)
        names.push_back(size.name);
    names.insert(names.end(), {"locked", "multicast"});
    // Whether a build has these chains is found by making one and dropping it at once; a null
    // leaves the name out of the list.
    for (const char* sway : {"sway", "sway-30"})
        if (MakeSwayChain(sway) != nullptr)
            names.push_back(sway);
    for (const char* page : {"chromium", "firefox"})
        if (MakePageChain(page) != nullptr)
            names.push_back(page);
    names.insert(names.end(), {"vnc", "ffmpeg"});
    return names;
}

std::string AnchorCommands() {
    // The help text is built by the same functions that give the anchors their commands, with
    // :PRESENTER and :VIEWER in place of real displays, so an option changed there shows up here
    // too.
    return "  vnc:    " + Joined(VncServer(":PRESENTER")) + "\n          DISPLAY=:VIEWER " +
           Joined(VncViewer()) + "\n  ffmpeg: " + Joined(Grabber(":PRESENTER")) +
           "\n          DISPLAY=:VIEWER SDL_AUDIODRIVER=dummy " + Joined(Player()) + "\n";
}

}  // namespace bench
