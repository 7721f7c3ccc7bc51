// SPDX-License-Identifier: GPL-3.0-or-later
#include "BrowserTestSupport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "../../tests/TestSockets.h"
#include "relay/ConnectionLimits.h"
#include "relay/LocalAddresses.h"
#include "relay/MonotonicClock.h"
#include "relay/ServerProgram.h"
#include "web/BrowserViewers.h"

namespace {

// mkdtemp writes the chosen name over the X's in place, so it needs a writable, null-terminated
// copy. The result is empty when no folder could be made.
std::string TempFolder(const char* stem) {
    std::string pattern = std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

// Runs inside the server's page report callback. A binary message is a picture: index, width and
// height as 4-byte integers in the machine's own byte order, then the RGBA bytes. A text message
// must start with the seven characters "report ", which are cut off unchecked: "report p1 state
// {}" gives id p1, kind state and json {}.
void ParseReport(std::string_view message, bool binary, PageReports& reports) {
    PageReport report;
    if (binary) {
        // A picture message too short for its three header fields is dropped without a report.
        if (message.size() < 12)
            return;
        report.kind = "pixels";
        std::memcpy(&report.index, message.data(), 4);
        std::memcpy(&report.width, message.data() + 4, 4);
        std::memcpy(&report.height, message.data() + 8, 4);
        report.rgba.assign(message.begin() + 12, message.end());
        // Pictures carry no page id, so they get a placeholder; Take and TakeAll skip the id
        // comparison for the kind "pixels".
        report.id = "*";
        reports.Add(std::move(report));
        return;
    }
    // "report ID KIND JSON"
    message.remove_prefix(7);
    size_t space = message.find(' ');
    report.id = std::string(message.substr(0, space));
    message.remove_prefix(space + 1);
    space = message.find(' ');
    report.kind = std::string(message.substr(0, space));
    // Only the first two spaces separate fields, so spaces within the JSON survive. Without a
    // second space the kind runs to the end and json stays empty.
    report.json = space == std::string_view::npos ? "" : std::string(message.substr(space + 1));
    if (std::getenv("VANTREL_PRINT_REPORTS") != nullptr)
        std::printf("page %s %s %s\n", report.id.c_str(), report.kind.c_str(), report.json.c_str());
    reports.Add(std::move(report));
}

// send may accept only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a closed peer a plain false here instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Splits Annex B bytes at access unit delimiters.
std::vector<TestUnit> SplitUnits(const std::vector<uint8_t>& bytes, int width, int height) {
    std::vector<size_t> starts;
    // A unit starts at a four-byte start code followed by NAL type 9, the access unit delimiter;
    // the type is the low five bits of the byte after the start code. Bytes before the first
    // delimiter belong to no unit.
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1 &&
            (bytes[i + 4] & 0x1F) == 9)
            starts.push_back(i);
    }
    // The end of the data closes the last unit, so each unit spans two neighbouring starts.
    // Without any delimiter this is the only entry and no unit results.
    starts.push_back(bytes.size());
    std::vector<TestUnit> units;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        TestUnit unit;
        // NAL type 5 is a slice of an IDR picture, which makes the unit a keyframe. Searching for
        // the three-byte start code finds the four-byte form too, since that ends in the same
        // three bytes.
        for (size_t i = starts[k]; i + 3 < starts[k + 1]; ++i) {
            if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
                (bytes[i + 3] & 0x1F) == 5)
                unit.keyframe = true;
        }
        // Five header bytes go before the video: the keyframe flag, then width and height, low
        // byte first. A width of 640 (0x0280) is written as 0x80, 0x02; sizes above 65535 do not
        // fit.
        unit.payload = {static_cast<uint8_t>(unit.keyframe ? 1 : 0),
                        static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(width >> 8),
                        static_cast<uint8_t>(height & 0xFF), static_cast<uint8_t>(height >> 8)};
        unit.payload.insert(unit.payload.end(), bytes.begin() + static_cast<long>(starts[k]),
                            bytes.begin() + static_cast<long>(starts[k + 1]));
        units.push_back(std::move(unit));
    }
    return units;
}

}  // namespace

// The lock is released before waking, so a woken waiter does not run straight into a held mutex.
// All waiters are woken because each may be looking for a different report.
void PageReports::Add(PageReport report) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(std::move(report));
    }
    arrived.notify_all();
}

std::optional<PageReport> PageReports::Take(const std::string& id, const std::string& kind,
                                            const std::string& text,
                                            std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    std::optional<PageReport> found;
    // The condition also does the taking, under the lock: it runs before the first wait, so a
    // report that is already there returns at once, and again after each wake. The search goes
    // from the oldest report on, and non-matching ones stay for other callers. On timeout the
    // result is empty.
    arrived.wait_for(lock, timeout, [&] {
        for (auto it = reports.begin(); it != reports.end(); ++it) {
            if ((it->id == id || kind == "pixels") && it->kind == kind &&
                it->json.find(text) != std::string::npos) {
                found = std::move(*it);
                reports.erase(it);
                // Returning right after the erase matters, because the erase invalidates the
                // iterator.
                return true;
            }
        }
        return false;
    });
    return found;
}

// Does not wait: it takes what matches now, in order of arrival, and the result may be empty.
std::vector<PageReport> PageReports::TakeAll(const std::string& id, const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<PageReport> taken;
    for (auto it = reports.begin(); it != reports.end();) {
        if ((it->id == id || kind == "pixels") && it->kind == kind) {
            taken.push_back(std::move(*it));
            it = reports.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

bool InPrivateNetworkNamespace() {
    return LocalIPv4Addresses().empty();
}

namespace {

std::atomic<int64_t> testClockAheadNs{0};

}  // namespace

void MoveTestClock(std::chrono::seconds by) {
    testClockAheadNs += std::chrono::nanoseconds(by).count();
}

TestServer& StartTestServer(bool pageReports, BrowserDeadlines deadlines, bool locked) {
    // Never destroyed: detached server threads use them until the process ends.
    static PageReports* reports = new PageReports;
    static RelayHub* hub = new RelayHub;
    static TestServer server{*hub, *reports};
    static bool started = [pageReports, deadlines, locked] {
        hub->clock = [] { return MonotonicNs() + testClockAheadNs.load(); };
        int listenFd = StartListening(kTcpPort);
        if (listenFd < 0)
            return false;
        std::thread(AcceptLoop, listenFd, std::ref(*hub), std::ref(ServerLimits())).detach();
        BrowserViewerOptions options;
        options.adminTlsFolder = "/nonexistent";
        options.stateFolder = TempFolder("vantrel-state-");
        options.deadlines = deadlines;
        options.locked = locked;
        if (pageReports) {
            options.pageReport = [](std::string_view message, bool binary) {
                ParseReport(message, binary, *reports);
            };
        }
        StartBrowserViewers(*hub, options);
        return true;
    }();
    (void)started;
    return server;
}

// A plain text search, not a JSON parser: the first place where the quoted name is directly
// followed by a colon wins, at any depth. For index in {"index":12} the match is at 1, and 1 + 5 +
// 3 skips the name, two quotes and the colon to reach the 12. A real value of -1 looks the same as
// a missing field.
double JsonNumber(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos)
        return -1;
    return std::strtod(json.c_str() + at + name.size() + 3, nullptr);
}

std::string JsonText(const std::string& json, const std::string& name) {
    size_t at = json.find("\"" + name + "\":\"");
    if (at == std::string::npos)
        return {};
    // Skips the name, its two quotes, the colon and the opening quote of the value.
    at += name.size() + 4;
    std::string text;
    for (; at < json.size() && json[at] != '"'; ++at) {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // text; only \n is translated. Other escapes lose just their backslash: \t gives the
        // letter t.
        if (json[at] == '\\' && at + 1 < json.size()) {
            ++at;
            text += json[at] == 'n' ? '\n' : json[at];
        } else {
            text += json[at];
        }
    }
    return text;
}

namespace {

// Encodes what input gives the ffmpeg tool (its input arguments, then what
// turns it into BT.709 limited-range 4:2:0) as the presenter's stream is
// tagged: the matrix and the range, no primaries or transfer.
bool EncodeTestStream(const std::string& input, int frames, int keyint, const std::string& h264) {
    std::string encode =
        "ffmpeg -hide_banner -loglevel error -y " + input + " -frames:v " + std::to_string(frames) +
        " -c:v libx264 -preset veryfast -tune zerolatency -profile:v high -pix_fmt yuv420p"
        " -bf 0 -g " +
        std::to_string(keyint) + " -x264-params aud=1:scenecut=0:keyint=" + std::to_string(keyint) +
        " -colorspace bt709 -color_range tv -f h264 " + h264;
    return std::system(encode.c_str()) == 0;
}

}  // namespace

TestStream MakeTestStream(int width, int height, int frames, int keyint, bool withReference) {
    TestStream stream;
    std::string folder = TempFolder("vantrel-stream-");
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string h264 = folder + "/stream.h264";
    if (!EncodeTestStream("-f lavfi -i testsrc2=size=" + size + ":rate=30", frames, keyint, h264))
        return stream;
    stream.width = width;
    stream.height = height;
    stream.units = SplitUnits(ReadFile(h264), width, height);
    if (withReference) {
        std::string rgba = folder + "/reference.rgba";
        std::string decode = "ffmpeg -hide_banner -loglevel error -y -i " + h264 +
                             " -vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc"
                             " -f rawvideo -pix_fmt rgba " +
                             rgba;
        if (std::system(decode.c_str()) == 0) {
            auto all = ReadFile(rgba);
            size_t picture = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
            for (size_t at = 0; at + picture <= all.size(); at += picture)
                stream.reference.emplace_back(all.begin() + static_cast<long>(at),
                                              all.begin() + static_cast<long>(at + picture));
        }
    }
    std::filesystem::remove_all(folder);
    return stream;
}

std::vector<Rgb8> ColourBars() {
    // white, yellow, cyan, green, magenta, red, blue, black
    const Rgb8 corners[8] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                             {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    std::vector<Rgb8> bars;
    for (int level : {254, 191}) {
        for (const Rgb8& c : corners)
            bars.push_back({static_cast<uint8_t>(c.r * level), static_cast<uint8_t>(c.g * level),
                            static_cast<uint8_t>(c.b * level)});
    }
    return bars;
}

BarArea BarAt(int bar, int width, int height) {
    const int columns = 8;
    BarArea area;
    area.left = (bar % columns) * width / columns;
    area.right = (bar % columns + 1) * width / columns;
    area.top = (bar / columns) * height / 2;
    area.bottom = (bar / columns + 1) * height / 2;
    return area;
}

TestStream MakeColourBarStream(int width, int height, int frames) {
    TestStream stream;
    std::string folder = TempFolder("vantrel-bars-");
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
    std::vector<Rgb8> bars = ColourBars();
    for (int bar = 0; bar < static_cast<int>(bars.size()); ++bar) {
        BarArea area = BarAt(bar, width, height);
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                uint8_t* rgb = picture.data() + (static_cast<size_t>(y) * width + x) * 3;
                rgb[0] = bars[bar].r;
                rgb[1] = bars[bar].g;
                rgb[2] = bars[bar].b;
            }
        }
    }
    std::string raw = folder + "/bars.rgb";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<long>(picture.size()));
    std::string h264 = folder + "/stream.h264";
    std::string input = "-f rawvideo -pix_fmt rgb24 -s " + std::to_string(width) + "x" +
                        std::to_string(height) + " -r 30 -stream_loop -1 -i " + raw +
                        " -vf scale=out_color_matrix=bt709:out_range=tv";
    std::string nv12 = folder + "/decoded.nv12";
    std::string decode =
        "ffmpeg -hide_banner -loglevel error -y -i " + h264 + " -f rawvideo -pix_fmt nv12 " + nv12;
    if (EncodeTestStream(input, frames, frames, h264) && std::system(decode.c_str()) == 0) {
        stream.width = width;
        stream.height = height;
        stream.units = SplitUnits(ReadFile(h264), width, height);
        auto all = ReadFile(nv12);
        size_t picture = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
        if (all.size() >= picture)
            stream.lastNv12.assign(all.end() - static_cast<long>(picture), all.end());
    }
    std::filesystem::remove_all(folder);
    return stream;
}

std::array<double, 3> MeanRgb(const std::vector<uint8_t>& rgba, int width, BarArea area, int margin,
                              bool bgra) {
    std::array<double, 3> sum{};
    size_t count = 0;
    for (int y = area.top + margin; y < area.bottom - margin; ++y) {
        for (int x = area.left + margin; x < area.right - margin; ++x) {
            const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
            for (int c = 0; c < 3; ++c)
                sum[static_cast<size_t>(c)] += p[bgra ? 2 - c : c];
            ++count;
        }
    }
    for (double& channel : sum)
        channel /= count > 0 ? double(count) : 1.0;
    return sum;
}

// Pictures of different sizes, or empty ones, score 0, the same as a very poor match.
double RgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    size_t count = 0;
    // Steps over whole pixels and leaves out the alpha byte, so the sizes must be multiples of
    // four.
    for (size_t i = 0; i < a.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
            ++count;
        }
    }
    // Identical pictures would divide by zero below, so they get a fixed high score.
    if (sum == 0)
        return 99;
    // If each channel is off by 1, the mean squared error is 1 and the result is about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

namespace {

// onDisplay false: the browser sees no display even where the test has one.
// pipeIn, pipeOut: the DevTools pipe's ends, the browser's fds 3 and 4.
pid_t Launch(std::vector<std::string> args, bool onDisplay = false, int pipeIn = -1,
             int pipeOut = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (pipeIn >= 0) {
            int in = ::fcntl(pipeIn, F_DUPFD, 10), out = ::fcntl(pipeOut, F_DUPFD, 10);
            ::dup2(in, 3);
            ::dup2(out, 4);
        }
        if (!onDisplay) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        // VANTREL_BROWSER_LOG keeps the browser's console lines on stderr.
        int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        if (std::getenv("VANTREL_BROWSER_LOG") == nullptr)
            ::dup2(quiet, STDERR_FILENO);
        ::setpgid(0, 0);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

bool Browser::StartFirefox(const std::string& url, bool onDisplay) {
    std::string firefox = FirefoxPath();
    if (firefox.empty())
        return false;
    profile = TempFolder("vantrel-firefox-");
    if (!WriteFirefoxPrefs(profile))
        return false;
    if (onDisplay)
        pid = Launch({firefox, "--no-remote", "--profile", profile, url}, true);
    else
        pid = Launch({firefox, "--headless", "--no-remote", "--profile", profile, url});
    return pid > 0;
}

bool Browser::Start(const std::string& url, const std::vector<std::string>& extraFlags) {
    if (ChromiumPath().empty())
        return false;
    profile = TempFolder("vantrel-browser-");
    std::vector<std::string> args = ChromiumArguments(profile, true);
    if (std::getenv("VANTREL_BROWSER_LOG") != nullptr)
        args.push_back("--enable-logging=stderr");
    args.insert(args.end(), extraFlags.begin(), extraFlags.end());
    args.push_back(url);
    if (!devTools) {
        pid = Launch(args);
        return pid > 0;
    }
    // The browser reads commands from fd 3 and answers on fd 4.
    int commands[2], answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0)
        return false;
    args.insert(args.end() - 1, "--remote-debugging-pipe");
    pid = Launch(args, false, commands[0], answers[1]);
    ::close(commands[0]);
    ::close(answers[1]);
    toBrowser = commands[1];
    fromBrowser = answers[0];
    return pid > 0;
}

// DevTools messages are JSON texts, each ended by a NUL byte. The answer to
// command id begins {"id":id, in Chromium's order; events have no id.
std::string Browser::Command(const std::string& method, const std::string& params, bool toPage) {
    int id = ++lastCommand;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                          "\",\"params\":" + params +
                          (toPage ? ",\"sessionId\":\"" + sessionId + "\"" : "") + "}";
    message.push_back('\0');
    for (size_t sent = 0; sent < message.size();) {
        ssize_t n =
            toBrowser < 0 ? -1 : ::write(toBrowser, message.data() + sent, message.size() - sent);
        if (n <= 0)
            return {};
        sent += static_cast<size_t>(n);
    }
    const std::string start = "{\"id\":" + std::to_string(id) + ",";
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t end;
        while ((end = received.find('\0')) != std::string::npos) {
            std::string answer = received.substr(0, end);
            received.erase(0, end + 1);
            if (answer.rfind(start, 0) == 0)
                return answer;
        }
        char buffer[65536];
        if (!WaitReadable(fromBrowser, std::chrono::milliseconds(100)))
            continue;
        ssize_t n = ::read(fromBrowser, buffer, sizeof(buffer));
        if (n <= 0)
            return {};
        received.append(buffer, static_cast<size_t>(n));
    }
    return {};
}

bool Browser::AttachToPage() {
    if (!sessionId.empty())
        return true;
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string targets = Command("Target.getTargets", "{}", false);
        size_t page = targets.find("\"type\":\"page\"");
        size_t id = targets.rfind("\"targetId\":\"", page);
        if (page != std::string::npos && id != std::string::npos) {
            id += 12;
            std::string target = targets.substr(id, targets.find('"', id) - id);
            std::string attached =
                Command("Target.attachToTarget",
                        "{\"targetId\":\"" + target + "\",\"flatten\":true}", false);
            sessionId = JsonText(attached, "sessionId");
            return !sessionId.empty();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Browser::Evaluate(const std::string& expression) {
    if (!AttachToPage())
        return {};
    std::string escaped;
    for (char c : expression) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    std::string answer = Command(
        "Runtime.evaluate", "{\"expression\":\"" + escaped + "\",\"returnByValue\":true}", true);
    size_t at = answer.find("\"value\":");
    if (at == std::string::npos)
        return {};
    at += 8;
    size_t end = answer[at] == '"' ? answer.find('"', at + 1) + 1 : answer.find_first_of(",}", at);
    return answer.substr(at, end - at);
}

bool Browser::Type(const std::string& text) {
    if (!AttachToPage() || Command("Input.insertText", "{\"text\":\"" + text + "\"}", true).empty())
        return false;
    for (const char* type : {"keyDown", "keyUp"}) {
        std::string key = std::string("{\"type\":\"") + type +
                          "\",\"key\":\"Enter\",\"code\":\"Enter\","
                          "\"windowsVirtualKeyCode\":13" +
                          (std::string(type) == "keyDown" ? ",\"text\":\"\\r\"" : "") + "}";
        if (Command("Input.dispatchKeyEvent", key, true).empty())
            return false;
    }
    return true;
}

void Browser::Stop() {
    for (int* fd : {&toBrowser, &fromBrowser}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    sessionId.clear();
    received.clear();
    if (pid > 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    if (!profile.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(profile, ignored);
        profile.clear();
    }
}

Browser::~Browser() {
    Stop();
}

// From an address of its own: the browser connections of the tests before,
// some still closing, count against 127.0.0.1's share of the server.
// The server reads each connection on a thread of its own, so a share that a
// previous presenter ended just now may not have ended yet: a denial is asked
// again until the deadline.
bool Presenter::Share() {
    // A second call starts over on a new connection, so one presenter can share repeatedly.
    if (fd >= 0)
        ::close(fd);
    fd = ConnectLoopback(kTcpPort, "127.0.0.2");
    if (fd < 0 || !SendMessage(fd, MessageType::ShareRequest))
        return false;
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    for (;;) {
        auto message = ReadMessage(fd);
        if (!message)
            return false;
        if (message->type == T(MessageType::ShareGranted))
            return true;
        // Messages other than the two answers are skipped while waiting.
        if (message->type != T(MessageType::ShareDenied))
            continue;
        // The deadline is checked only after a denial, so at least one request is answered before
        // giving up.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!SendMessage(fd, MessageType::ShareRequest))
            return false;
    }
}

bool Presenter::Send(const TestUnit& unit) {
    return Send(unit.payload);
}

bool Presenter::Send(const std::vector<uint8_t>& payload) {
    return SendMessage(fd, MessageType::VideoData, payload);
}

void Presenter::Stop() {
    SendMessage(fd, MessageType::ShareStop);
}

// Reads and discards every message that arrives in the window, counting only the keyframe
// requests. A failed read ends the count early with what was seen so far.
int Presenter::CountKeyframeRequests(std::chrono::milliseconds window) {
    int count = 0;
    auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        // Each read gets only the time left until the fixed deadline, so a steady flow of other
        // messages cannot stretch the window. Less than a millisecond rounds down to zero and ends
        // it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return count;
        auto message = ReadMessage(fd, left);
        if (!message)
            return count;
        if (message->type == T(MessageType::KeyframeRequest))
            ++count;
    }
}

std::string Presenter::NextViewCode() {
    while (auto message = ReadMessage(fd)) {
        if (message->type == T(MessageType::ViewCode))
            return std::string(message->payload.begin(), message->payload.end());
    }
    return {};
}

Presenter::~Presenter() {
    if (fd >= 0)
        ::close(fd);
}

bool RawSocket::Connect(uint16_t port, int receiveBuffer, const char* source) {
    fd = ConnectLoopback(port, source, receiveBuffer);
    return fd >= 0;
}

// Each extra header must bring its own \r\n, because the \r\n added after them is the blank line
// that ends the request.
std::string UpgradeRequest(const std::string& extraHeaders) {
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:9522\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n" +
           extraHeaders + "\r\n";
}

std::string PlainRequest(const std::string& request) {
    RawSocket socket;
    if (!socket.Connect(kHttpViewerPort))
        return {};
    SendAll(socket.fd, request.data(), request.size());
    std::string answer;
    char buffer[4096];
    while (WaitReadable(socket.fd, kGenerous)) {
        ssize_t n = ::recv(socket.fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

bool RawSocket::Upgrade(const std::string& request) {
    if (!SendAll(fd, request.data(), request.size()))
        return false;
    std::string answer;
    char c;
    // Reads one byte at a time so that nothing beyond the blank line is consumed; frames the
    // server sends right after its answer stay in the socket. The time limit applies to each byte,
    // not to the whole answer.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(fd, kGenerous) || ::recv(fd, &c, 1, 0) != 1)
            return false;
        answer += c;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return answer.rfind("HTTP/1.1 101", 0) == 0;
}

bool RawSocket::SendFrame(uint8_t opcode, const std::vector<uint8_t>& body, bool fin) {
    std::vector<uint8_t> frame = {static_cast<uint8_t>((fin ? 0x80 : 0) | opcode)};
    if (body.size() < 126) {
        frame.push_back(static_cast<uint8_t>(0x80 | body.size()));
    } else if (body.size() < 65536) {
        frame.push_back(0x80 | 126);
        frame.push_back(static_cast<uint8_t>(body.size() >> 8));
        frame.push_back(static_cast<uint8_t>(body.size()));
    } else {
        frame.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<uint8_t>(uint64_t(body.size()) >> shift));
    }
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.insert(frame.end(), mask, mask + 4);
    for (size_t i = 0; i < body.size(); ++i)
        frame.push_back(body[i] ^ mask[i % 4]);
    return SendAll(fd, frame.data(), frame.size());
}

bool RawSocket::SendText(const std::string& text) {
    return SendFrame(0x1, std::vector<uint8_t>(text.begin(), text.end()));
}

// Pending data is read and thrown away, since the end of the connection shows only after it. A
// close frame counts as data too; only the end of the connection or a receive error gives true.
bool RawSocket::ClosedByServer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in short slices lets the loop check the deadline again while the server is
        // silent.
        if (!WaitReadable(fd, std::chrono::milliseconds(100)))
            continue;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return true;
    }
    return false;
}

RawSocket::~RawSocket() {
    if (fd >= 0)
        ::close(fd);
}

// Takes the hub's lock because server threads share the session list; the count may be out of date
// as soon as it is returned.
size_t RegisteredSessions(RelayHub& hub) {
    std::lock_guard<std::mutex> lock(hub.mutex);
    return hub.sessions.size();
}

std::string TlsRequest(uint16_t port, const char* source, const std::string& request,
                       std::chrono::milliseconds timeout) {
    int fd = ConnectLoopback(port, source);
    if (fd < 0)
        return {};
    // Every read and write of the handshake and the answer is bounded, and
    // the whole exchange by the deadline checked between reads.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    timeval limit{static_cast<time_t>(timeout.count() / 1000),
                  static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* tls = context != nullptr ? SSL_new(context) : nullptr;
    std::string answer;
    if (tls != nullptr && SSL_set_fd(tls, fd) == 1 && SSL_connect(tls) == 1 &&
        SSL_write(tls, request.data(), static_cast<int>(request.size())) > 0) {
        char buffer[4096];
        int n = 0;
        while (std::chrono::steady_clock::now() < deadline &&
               (n = SSL_read(tls, buffer, sizeof(buffer))) > 0)
            answer.append(buffer, static_cast<size_t>(n));
        if (n > 0)
            answer.clear();  // cut off by the deadline
    }
    SSL_free(tls);
    SSL_CTX_free(context);
    ::close(fd);
    return answer;
}

bool TlsSocket::Connect(uint16_t port, const char* source) {
    fd = ConnectLoopback(port, source);
    if (fd < 0)
        return false;
    auto limit = std::chrono::duration_cast<std::chrono::seconds>(kGenerous);
    timeval wait{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    context = made;
    SSL* session = made != nullptr ? SSL_new(made) : nullptr;
    tls = session;
    return session != nullptr && SSL_set_fd(session, fd) == 1 && SSL_connect(session) == 1;
}

bool TlsSocket::Send(const std::string& bytes) {
    return tls != nullptr &&
           SSL_write(static_cast<SSL*>(tls), bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
}

std::string TlsSocket::Read(size_t n) {
    std::string bytes;
    char buffer[4096];
    while (tls != nullptr && bytes.size() < n) {
        int want = static_cast<int>(std::min(sizeof(buffer), n - bytes.size()));
        int got = SSL_read(static_cast<SSL*>(tls), buffer, want);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

std::string TlsSocket::ReadAnswer() {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string c = Read(1);
        if (c.empty())
            return head;
        head += c;
    }
    size_t at = head.find("Content-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    return head + Read(length);
}

TlsSocket::~TlsSocket() {
    SSL_free(static_cast<SSL*>(tls));
    SSL_CTX_free(static_cast<SSL_CTX*>(context));
    if (fd >= 0)
        ::close(fd);
}

std::string ReadBytes(int fd, size_t n) {
    std::string bytes;
    char c;
    while (bytes.size() < n && WaitReadable(fd, kGenerous) && ::recv(fd, &c, 1, 0) == 1)
        bytes += c;
    return bytes;
}

void BrowserPortsTest::SetUp() {
    if (!InPrivateNetworkNamespace())
        GTEST_SKIP() << "uses the fixed ports: run it through scripts/netns-run.sh";
    server = &StartTestServer(false, deadlines, locked);
    ASSERT_TRUE(ShareEnded());
}

void BrowserPortsTest::TearDown() {
    if (server != nullptr) {
        EXPECT_TRUE(AllConnectionsEnded()) << "connections still open after the test";
    }
}

bool BrowserPortsTest::AllConnectionsEnded() {
    return Eventually([] {
        std::lock_guard<std::mutex> lock(ServerLimits().mutex);
        return ServerLimits().sessions == 0;
    });
}

bool BrowserPortsTest::ShareEnded() {
    return Eventually([&] {
        std::lock_guard<std::mutex> lock(server->hub.mutex);
        return !server->hub.presenter;
    });
}

bool BrowserPortsTest::SessionsBecome(size_t count) {
    return Eventually([&] { return RegisteredSessions(server->hub) == count; });
}

std::string AttackAddress(int index) {
    return "127.0." + std::to_string(10 + index / 250) + "." + std::to_string(1 + index % 250);
}

HeldConnections HoldPorts(Hold hold, int count, int addresses, int firstAddress) {
    HeldConnections open;
    const std::string slow = "GET / HTTP/1.1\r\nHost: 127.0.0.1:9522\r\nX-Slow: ";
    // A record header and the start of a ClientHello of 508 bytes.
    const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<RawSocket>();
        std::string source = AttackAddress(firstAddress + i % addresses);
        uint16_t port = hold == Hold::HalfTls ? kHttpsViewerPort : kHttpViewerPort;
        if (!socket->Connect(port, 0, source.c_str()))
            continue;
        if (hold == Hold::SilentUpgrade) {
            socket->Upgrade(UpgradeRequest());
        } else {
            const std::string& start = hold == Hold::Slowloris ? slow : hello;
            SendAll(socket->fd, start.data(), start.size());
        }
        open.push_back(std::move(socket));
    }
    return open;
}
