// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaylandTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "WaylandPattern.h"

namespace {

// One line from fd within timeoutMs (without the line break).
bool ReadLine(int fd, std::string& line, int timeoutMs) {
    line.clear();
    // Reading a byte at a time takes nothing past the line break, so the next call starts at the
    // next answer.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char c = 0;
        // When the other end is closed, poll reports the descriptor and read returns 0, so a
        // client that has exited ends the wait at once.
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

}  // namespace

PictureClient::~PictureClient() {
    if (toClient >= 0)
        close(toClient);
    if (fromClient >= 0)
        close(fromClient);
    // The check matters because kill with pid -1, the value before a start, would signal every
    // process it may. waitpid then reaps the child so that no zombie stays behind.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Focus comes first because the client opens on the focused output. A failed exec shows up here
// too: the child exits, its end of the pipe closes and ReadLine returns false.
bool PictureClient::Start(const std::string& output, const std::string& waylandDisplay) {
    if (!output.empty() && !Sway("focus output " + output))
        return false;
    // The child's environment is made here: after fork only exec is safe.
    std::vector<std::string> variables;
    // The inherited WAYLAND_DISPLAY is left out when another is named, so the child sees one
    // value; 16 is the length of the name with its equals sign.
    for (char** v = environ; *v != nullptr; ++v)
        if (waylandDisplay.empty() || std::strncmp(*v, "WAYLAND_DISPLAY=", 16) != 0)
            variables.emplace_back(*v);
    if (!waylandDisplay.empty())
        variables.push_back("WAYLAND_DISPLAY=" + waylandDisplay);
    std::vector<char*> envp;
    // These pointers lead into the strings of variables, which must not grow or change from here
    // to the exec.
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return false;
    pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // If the child kept this write end of its own input, it would never see end of file there.
        close(in[1]);
        close(out[0]);
        execle(WAYLAND_PICTURE_PATH, WAYLAND_PICTURE_PATH, static_cast<char*>(nullptr),
               envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written twice.
        _exit(127);
    }
    close(in[0]);
    // With the parent's copy of the write end closed, the child's death reads as end of file
    // instead of a full time-out.
    close(out[1]);
    toClient = in[1];
    fromClient = out[0];
    std::string line;
    if (!ReadLine(fromClient, line, 20000))
        return false;
    std::istringstream words(line);
    std::string ready;
    // "ready 1280 720" gives 1280 and 720; a missing or unreadable number leaves width at 0, which
    // fails the check below.
    words >> ready >> width >> height;
    return ready == "ready" && width > 0;
}

bool PictureClient::Command(const std::string& line, std::string* rest) {
    const std::string text = line + "\n";
    if (write(toClient, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return false;
    std::string answer;
    // "ok" and "ok 5" pass, while "okay" fails on its third character. On failure rest keeps its
    // old content.
    if (!ReadLine(fromClient, answer, 60000) || answer.rfind("ok", 0) != 0 ||
        (answer.size() > 2 && answer[2] != ' '))
        return false;
    if (rest != nullptr)
        *rest = answer.size() > 3 ? answer.substr(3) : "";
    return true;
}

bool Sway(const std::string& arguments) {
    const std::string command = "swaymsg " + arguments + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

bool ChooseOutput(const std::string& name, int waitSeconds) {
    const char* file = std::getenv("WAYLAND_CHOOSER");
    if (file == nullptr)
        return false;
    // Opening truncates the file, so a new choice replaces the last one; "cancel" with 3 seconds
    // is written as "cancel 3".
    std::ofstream out(file);
    out << name;
    if (waitSeconds > 0)
        out << " " << waitSeconds;
    out << "\n";
    return static_cast<bool>(out);
}

int ChooserRuns() {
    const char* file = std::getenv("WAYLAND_CHOOSER");
    if (file == nullptr)
        return -1;
    // A log that does not exist yet counts as 0 runs, whereas -1 means that WAYLAND_CHOOSER is not
    // set.
    std::ifstream in(std::string(file) + ".log");
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

ScreenCastCallWatch::~ScreenCastCallWatch() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

bool ScreenCastCallWatch::Start() {
    const char* tmp = std::getenv("TMPDIR");
    // The path is set before the fork, so the child writes and the parent reads the same file; the
    // process id keeps test processes running side by side apart.
    file = std::string(tmp != nullptr ? tmp : "/tmp") + "/screencast-calls." +
           std::to_string(getpid());
    pid = fork();
    if (pid == 0) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            _exit(127);
        dup2(fd, 1);
        execlp("dbus-monitor", "dbus-monitor", "--session",
               "type='method_call',interface='org.freedesktop.portal.ScreenCast'",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return false;
    // The bus tells a new monitor that it lost its name: from then on it
    // sees every matching call.
    for (int tries = 0; tries < 400; ++tries) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("member=NameLost") != std::string::npos)
            return true;
        // 400 tries of 25 ms give the monitor about 10 seconds to appear.
        usleep(25000);
    }
    return false;
}

int ScreenCastCallWatch::Calls() const {
    std::ifstream in(file);
    int calls = 0;
    // dbus-monitor starts a message with its type at the line's beginning and indents the
    // arguments, so a call counts once and signals such as NameLost do not count.
    for (std::string line; std::getline(in, line);)
        calls += line.rfind("method call", 0) == 0 ? 1 : 0;
    return calls;
}

MonitorInfo OutputMonitor(int left, int top, int width, int height) {
    MonitorInfo monitor;
    monitor.width = width;
    monitor.height = height;
    // Right and bottom are exclusive: left 1920 with width 1280 gives right 3200.
    monitor.desktopRect = {left, top, left + width, top + height};
    return monitor;
}

bool ShowsPattern(const std::vector<uint8_t>& bgra, int width, int height, int seed,
                  std::string* where) {
    if (bgra.size() != size_t(width) * height * 4)
        return false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
            const uint32_t want = PatternColour(x, y, seed);
            // The colour holds red in its high byte and blue in its low one, so 0x102030 must
            // appear as the bytes 30, 20, 10 in hex. The fourth byte is not compared.
            if (p[0] != (want & 0xFF) || p[1] != ((want >> 8) & 0xFF) ||
                p[2] != ((want >> 16) & 0xFF)) {
                if (where != nullptr)
                    *where = std::to_string(x) + "," + std::to_string(y);
                return false;
            }
        }
    }
    return true;
}

int ConnectToPipeWire() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/pipewire-0",
                  runtime != nullptr ? runtime : "");
    // SOCK_CLOEXEC keeps the connection out of programs the test starts later. On success the
    // caller owns the descriptor.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool AcquireUntilPattern(CaptureSource& source, PictureClient& client, int width, int height,
                         int seed, std::string& where) {
    using Clock = std::chrono::steady_clock;
    // ReadImage gets only a pointer, so width and height must be those of the opened source's
    // picture, or it would not fit this buffer.
    std::vector<uint8_t> picture(size_t(width) * height * 4);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Starting at the present time makes the first round draw the pattern before anything is
    // acquired.
    auto redraw = Clock::now();
    while (Clock::now() < deadline) {
        // wlroots hands a new cast its first picture at a change of the
        // screen, so the pattern is drawn again now and then until it shows.
        if (Clock::now() >= redraw) {
            if (!client.Command("pattern " + std::to_string(seed)))
                return false;
            redraw = Clock::now() + std::chrono::seconds(1);
        }
        // The short wait lets the loop return often to its redraw and deadline checks; a time-out
        // here just leads to another round.
        const AcquireResult result = source.Acquire(33);
        if (result.outcome == AcquireOutcome::Lost)
            return false;
        // An older picture may still arrive after the drawing, so a mismatch is no failure; where
        // then holds the first differing pixel of the latest picture compared.
        if (result.outcome == AcquireOutcome::Acquired && source.ReadImage(picture.data()) &&
            ShowsPattern(picture, width, height, seed, &where))
            return true;
    }
    return false;
}
