// SPDX-License-Identifier: GPL-3.0-or-later
#include "Harness.h"

#include "WindowContent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

// Runs real client programs on X displays and judges them by the pixels and window titles that
// appear. A Machine joins one Display, one client Process and a folder for logs and pictures.
// Display uses xcb for screenshots and window lookups, and a short-lived xdotool process for mouse
// and keyboard input. Conditions are polled through WaitFor. Machine::HasTitle has to succeed
// before Window or ClickAt is used, because it stores the rectangle both rely on. The picture
// checks work out where the client should have drawn and compare that part by Psnr.
extern char** environ;

namespace e2e {

namespace {

// Owns a reply that xcb allocated with malloc, hence free rather than delete. Copying is forbidden
// because two owners would free the same reply twice. A null reply is allowed and tests as false.
template <typename T>
struct Freed {
    T* p;
    explicit Freed(T* reply) : p(reply) {}
    ~Freed() { std::free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The 0 passed for only_if_exists makes the server create a missing atom, so NONE comes back here
// only when the request got no reply.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    Freed<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The limit of 4096 counts 32-bit units, so at most 16384 bytes are read and a longer value is
// cut. A window without the property, or with one of another type, yields an empty string.
std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    Freed<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 4096), nullptr));
    if (!r)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                       xcb_get_property_value_length(r.p));
}

}  // namespace

// Polls every 20 ms and tests done before the clock, so done runs at least once even with a zero
// timeout, and once more after the last sleep. A slow done can overrun the timeout, since it is
// not interrupted.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Kills a child that is still running and then waits, because only a waitpid call made through
// Running removes the dead child from the process table.
Process::~Process() {
    if (pid > 0 && Running()) {
        Kill(SIGKILL);
        Wait(std::chrono::seconds(10));
    }
}

// Launches argv[0] with this process's environment, in which the entries of env replace those of
// the same name. True means only that the fork worked: a program that cannot be executed shows up
// later as exit code 127. argv[0] has to be a path, as execve does not search PATH.
bool Process::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& logPath) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : env) {
            // Names are compared with their equals sign, so DISPLAY=:0 is replaced by DISPLAY=:5,
            // while a longer name that merely begins with DISPLAY stays.
            if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) {
                replaced = true;
            }
        }
        if (!replaced)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    // Both arrays hold pointers into argv and environment, so neither may change between here and
    // the exec. The casts only satisfy execve's signature; it does not write to the strings.
    std::vector<char*> args, envs;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);

    // Prepared before fork: the child may only make async-signal-safe calls.
    const char* log = logPath.c_str();
    pid_t child = fork();
    if (child == 0) {
        // Gone with this process, even when it is killed: no stray servers.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int in = open("/dev/null", O_RDONLY);
        // Append mode lets a program started again with the same log path add to the earlier
        // output instead of overwriting it.
        int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execve(args[0], args.data(), envs.data());
        // Reached only when execve failed. _exit skips the exit handlers and the buffered output
        // copied from the parent, which would otherwise run or appear twice.
        _exit(127);
    }
    pid = child;
    int rc = child > 0 ? 0 : -1;
    // A value of -1 means that no exit has been collected yet; Running relies on it.
    exitCode = -1;
    return rc == 0;
}

// Also collects the exit status, which the system hands out just once. It is therefore kept in
// exitCode, and later calls return early instead of asking again.
bool Process::Running() {
    if (pid <= 0 || exitCode >= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0)
        return true;
    // A normal exit keeps its own code; death by a signal becomes 128 plus the signal number, so
    // SIGKILL (9) gives 137.
    if (r == pid)
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

bool Process::Wait(std::chrono::milliseconds timeout) {
    return WaitFor([this] { return !Running(); }, timeout);
}

void Process::Kill(int signal) {
    // Running has just confirmed that the child is not yet collected, and until then the system
    // cannot give its pid to another process.
    if (Running())
        kill(pid, signal);
}

// Starts a virtual X server and connects to it. The server reports its display number through a
// pipe whose write end the child inherits under the same descriptor number, which is why that
// number can be passed as an argument.
bool Display::Start(int w, int h, const std::string& logPath) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
    // The one script every test's Xvfb starts through: it picks a display
    // number no parallel test holds, writes it once the server accepts
    // clients, and takes the server down with it.
    bool started = server.Start({XVFB_RUN, "-displayfd", std::to_string(fds[1])},
                                {"XVFB_SCREEN=" + screen}, logPath);
    // The parent has to drop its copy of the write end, or the read below would never see the end
    // of the pipe when the script fails.
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return false;
    }
    std::string number;
    char ch;
    // Blocks until Xvfb is ready or the script gave up (then read returns 0).
    while (read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "e2e: the X display did not start:\n%s\n", ReadFile(logPath).c_str());
        return false;
    }
    // A reported 7 becomes the display name :7.
    return Attach(":" + number);
}

// A connection that has failed stays in its error state, so this also turns false for good once
// the X server has gone.
bool Display::Connected() const {
    return connection && !xcb_connection_has_error(connection.get());
}

// xcb_connect returns an object even when it fails, so the error test decides, not a null check.
// Size and root come from the first screen and are read just once, here.
bool Display::Attach(const std::string& displayName) {
    name = displayName;
    connection.reset(xcb_connect(name.c_str(), nullptr));
    if (xcb_connection_has_error(connection.get()))
        return false;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    root = s->root;
    width = s->width_in_pixels;
    height = s->height_in_pixels;
    return true;
}

// Reads the root window, so everything visible on the screen is included. Returns a null image if
// the connection or any band fails, never a partly filled one.
QImage Display::Screenshot() {
    if (!Connected())
        return {};
    xcb_connection_t* c = connection.get();
    QImage shot(width, height, QImage::Format_RGB32);
    // In bands: one reply must stay below the request size limit.
    const int band = 128;
    for (int y = 0; y < height; y += band) {
        // The last band may be shorter: a height of 720 takes five bands of 128 rows and one of
        // 80.
        int rows = std::min(band, height - y);
        Freed<xcb_get_image_reply_t> r(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, y, width, rows, ~0u), nullptr));
        if (!r)
            return {};
        const uint8_t* data = xcb_get_image_data(r.p);
        for (int row = 0; row < rows; ++row) {
            auto* line = reinterpret_cast<uint32_t*>(shot.scanLine(y + row));
            // The copy relies on the server sending 4 bytes per pixel with no padding between
            // rows.
            std::memcpy(line, data + static_cast<size_t>(row) * width * 4, width * 4);
            // At depth 24 the top byte of a pixel carries no colour, whereas Format_RGB32 expects
            // 0xFF there.
            for (int x = 0; x < width; ++x)
                line[x] |= 0xFF000000u;
        }
    }
    return shot;
}

// Stretches the picture to the screen, uploads it to a pixmap and makes that the root window's
// background. The aspect ratio is kept only if the picture already has the screen's.
bool Display::SetBackground(const QImage& picture) {
    if (!Connected())
        return false;
    xcb_connection_t* c = connection.get();
    QImage image = picture.convertToFormat(QImage::Format_RGB32)
                       .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, pixmap, root, width, height);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const int band = 64;
    // The upload goes in bands as well, to bound the size of each request: 64 rows of 1920 pixels
    // are already 491,520 bytes.
    for (int y = 0; y < height; y += band) {
        int rows = std::min(band, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, rows, 0, y, 0, 24,
                      width * rows * 4, image.constScanLine(y));
    }
    uint32_t value = pixmap;
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &value);
    // Setting the attribute repaints nothing by itself. Clearing does, and a width and height of 0
    // reach to the window's far edges.
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    // The root keeps the pixmap while this connection lives.
    Freed<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The focus query matters only for its reply: the server handles requests in order, so once
    // the reply is here the new background has been processed. True shows that the server
    // answered, not that each earlier request succeeded.
    return static_cast<bool>(sync);
}

// Lists the mapped direct children of the root, including untitled ones. A window manager that
// puts windows inside frames would move the titles one level deeper, out of reach of this search.
std::vector<Display::TitledWindow> Display::ViewableWindows() {
    xcb_connection_t* c = connection.get();
    std::vector<TitledWindow> windows;
    if (!Connected())
        return windows;
    Freed<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return windows;
    xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    xcb_window_t* children = xcb_query_tree_children(tree.p);
    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
        Freed<xcb_get_window_attributes_reply_t> attr(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        // A window can be destroyed between the tree query and this one; it then has no attributes
        // and is skipped.
        if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        windows.push_back(TitledWindow{children[i], Property(c, children[i], netName, utf8)});
    }
    return windows;
}

std::vector<std::string> Display::WindowTitles() {
    std::vector<std::string> titles;
    for (const TitledWindow& w : ViewableWindows()) {
        if (!w.title.empty())
            titles.push_back(w.title);
    }
    return titles;
}

// Needs an exact title and takes the first match in the tree's order, which runs from the bottom
// of the stack to the top. The geometry is relative to the parent, here the root, so it serves as
// screen coordinates. On false, window and where keep their old values.
bool Display::FindWindow(const std::string& title, xcb_window_t& window, QRect& where) {
    xcb_connection_t* c = connection.get();
    for (const TitledWindow& w : ViewableWindows()) {
        if (w.title != title)
            continue;
        Freed<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w.window), nullptr));
        if (!g)
            return false;
        window = w.window;
        where = QRect(g->x, g->y, g->width, g->height);
        return true;
    }
    return false;
}

void Display::Move(xcb_window_t window, int x, int y) {
    if (!Connected())
        return;
    xcb_connection_t* c = connection.get();
    // The values must follow the order of the mask bits, x before y. The casts keep the bit
    // pattern of negative positions.
    const uint32_t where[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, where);
    // No reply is awaited, so without the flush the request could stay in the local buffer.
    xcb_flush(c);
}

// Asks the window to close the way a window manager does, through the WM_DELETE_WINDOW message, so
// the program can run its own closing steps, unlike with Process::Kill.
void Display::RequestClose(xcb_window_t window) {
    if (!Connected())
        return;
    xcb_connection_t* c = connection.get();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// Takes screen coordinates and presses button 1 count times, 60 ms apart. True means that xdotool
// finished without error, not that the program under test has reacted, so callers still have to
// wait for the effect.
bool Display::Click(int x, int y, int count) {
    Process tool;
    if (!tool.Start({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                     "--repeat", std::to_string(count), "--delay", "60", "1"},
                    {"DISPLAY=" + name}, "/dev/null")) {
        return false;
    }
    return tool.Wait(std::chrono::seconds(20)) && tool.exitCode == 0;
}

bool Display::Key(const std::string& key) {
    Process tool;
    if (!tool.Start({"/usr/bin/xdotool", "key", key}, {"DISPLAY=" + name}, "/dev/null")) {
        return false;
    }
    return tool.Wait(std::chrono::seconds(20)) && tool.exitCode == 0;
}

// At 40 ms per character the 20-second wait leaves room for roughly 500 characters.
bool Display::Type(const std::string& text) {
    Process tool;
    if (!tool.Start({"/usr/bin/xdotool", "type", "--delay", "40", text}, {"DISPLAY=" + name},
                    "/dev/null")) {
        return false;
    }
    return tool.Wait(std::chrono::seconds(20)) && tool.exitCode == 0;
}

// Empties the machine's folder before anything else, because the display's log is written into it;
// files from an earlier run under the same name are lost.
bool Machine::Start(const std::string& machineName, const std::string& parent, int w, int h) {
    name = machineName;
    dir = parent + "/" + name;
    QDir(QString::fromStdString(dir)).removeRecursively();
    QDir().mkpath(QString::fromStdString(dir));
    return display.Start(w, h, dir + "/xvfb.log");
}

// Uses a display that is already running, so display.server stays unstarted and this object does
// not end that display.
bool Machine::Attach(const std::string& machineName, const std::string& parent,
                     const std::string& displayName) {
    name = machineName;
    dir = parent + "/" + name;
    QDir(QString::fromStdString(dir)).removeRecursively();
    QDir().mkpath(QString::fromStdString(dir));
    return display.Attach(displayName);
}

bool Machine::StartClient(const std::string& clientPath, const std::vector<std::string>& env) {
    return StartClientCommand({clientPath}, env);
}

bool Machine::StartClientCommand(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env) {
    // XDG_STATE_HOME points the client's state into this machine's folder, where Log looks for it,
    // and so keeps several clients on one computer apart.
    std::vector<std::string> all = {"DISPLAY=" + display.name, "XDG_STATE_HOME=" + dir,
                                    "QT_QPA_PLATFORM=xcb"};
    all.insert(all.end(), env.begin(), env.end());
    return client.Start(argv, all, dir + "/client.out");
}

// Besides answering, this stores the window and its rectangle for Window and ClickAt. Call it
// again after the window has moved or changed size, or both will use the old place.
bool Machine::HasTitle(const std::string& title) {
    return display.FindWindow(title, window, where);
}

std::string Machine::Titles() {
    std::string all;
    for (const std::string& t : display.WindowTitles())
        all += "[" + t + "] ";
    return all;
}

// Cut out of a picture of the whole screen, so a popup lying over the window is included;
// OpenShareMenu depends on that.
QImage Machine::Window() {
    return display.Screenshot().copy(where);
}

// x and y count from the window's top left corner: with the window at 100, 50, a click at 70, 20
// lands on screen position 170, 70.
bool Machine::ClickAt(int x, int y, int count) {
    return display.Click(where.x() + x, where.y() + y, count);
}

void Machine::Save(const QImage& image, const std::string& what) {
    // Nothing to keep from a display that never came, nor a folder to keep it in.
    if (!image.isNull() && !dir.empty())
        image.save(QString::fromStdString(dir + "/" + what + ".png"));
}

std::string Machine::Log() {
    return ReadFile(dir + "/vantrel/VantrelClient.log");
}

bool Machine::OpenShareMenu(std::chrono::milliseconds timeout) {
    // The button is at 10, 6, 130 x 28; the popup opens below it and is
    // light where the window is dark.
    QRect item(12, 36, 100, 14);
    // Measured before the click, since afterwards the popup may already cover the area.
    double before = MeanBrightness(Window(), item);
    if (!ClickAt(70, 20))
        return false;
    // Bare strip and background average about 30 of 255 in this area, so the popup has to lift it
    // to about 130.
    return WaitFor([&] { return MeanBrightness(Window(), item) > before + 100; }, timeout);
}

// The point lies inside the area that OpenShareMenu watches, so call this only after that has
// returned true.
bool Machine::ChooseFirstMonitor() {
    return ClickAt(50, 44);
}

// The machines are checked one after another, each with the full timeout, so three machines can
// take three times as long. Success also leaves every machine's rectangle up to date; why is
// written only on failure.
bool AllHaveTitle(const std::vector<Machine*>& machines, const std::string& title,
                  std::chrono::milliseconds timeout, std::string& why) {
    for (Machine* m : machines) {
        if (!WaitFor([&] { return m->HasTitle(title); }, timeout)) {
            why = m->name + ": " + m->Titles();
            return false;
        }
    }
    return true;
}

void PrintMachines(const std::vector<Machine*>& machines) {
    for (Machine* m : machines)
        std::printf("---- %s: windows %s\n%s\n", m->name.c_str(), m->Titles().c_str(),
                    m->Log().c_str());
}

// Scales the presenter's screen down to the rectangle where the viewer should show it and compares
// the two. The aspect ratio can be ignored in the scaling because VideoRect has already worked it
// into the size.
double PictureMatch(Machine& viewer, const QImage& presenterScreen, QImage* shown) {
    QImage window = viewer.Window();
    QRect video = VideoRect(window, presenterScreen.width(), presenterScreen.height());
    QImage expected =
        presenterScreen.scaled(video.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (shown != nullptr)
        *shown = window;
    return Psnr(window.copy(video), expected);
}

// Returns the best value seen, so a timeout gives a number below 30 that tells how close it came.
// An empty region means the whole screen, and shown ends up with the window of the last attempt.
double WaitForPicture(Machine& viewer, Display& presenter, std::chrono::milliseconds timeout,
                      QImage* shown, const QRect& region) {
    double best = 0;
    WaitFor(
        [&] {
            // Both screens are captured anew on each attempt, since the presenter's picture may
            // change while the viewer catches up.
            QImage screen = presenter.Screenshot();
            if (!region.isEmpty())
                screen = screen.copy(region);
            double psnr = PictureMatch(viewer, screen, shown);
            best = std::max(best, psnr);
            // 30 dB corresponds to a mean squared error of about 65, or roughly 8 levels of 255
            // per colour channel, which leaves room for losses from coding and scaling.
            return psnr >= 30;
        },
        timeout);
    return best;
}

// Compares only the given rows or region, so changes elsewhere in the window do not matter. shown
// keeps the last window captured, whether it matched or not.
bool WaitForWindowLines(Machine& m, const QImage& expected, const QRect& lines,
                        std::chrono::milliseconds timeout, QImage& shown) {
    return WaitFor(
        [&] {
            shown = m.Window();
            return Psnr(shown.copy(lines), expected.copy(lines)) >= 30;
        },
        timeout);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ProgramFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminating zero, so the string is built from the returned length.
    std::string self(path, n);
    return self.substr(0, self.rfind('/'));
}

// Combines a smooth gradient, hard colour edges, a curve and text, with every position derived
// from the size so that it suits any screen.
QImage TestPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(30, 90, 160));
    sky.setColorAt(1, QColor(230, 170, 60));
    p.fillRect(image.rect(), sky);
    const QColor blocks[] = {Qt::red,  Qt::green,   Qt::blue,  Qt::yellow,
                             Qt::cyan, Qt::magenta, Qt::white, Qt::black};
    int bw = width / 8;
    for (int i = 0; i < 8; ++i) {
        // At 1280 x 720 each block is 160 wide and 90 high and starts at row 540. If the width is
        // not a multiple of 8, the gradient stays visible in the few columns left over.
        p.fillRect(i * bw, height * 3 / 4, bw, height / 8, blocks[i]);
    }
    p.setPen(QPen(Qt::white, 6));
    p.setBrush(QColor(90, 20, 110));
    p.drawEllipse(QPoint(width * 3 / 4, height / 3), width / 8, width / 8);
    p.setPen(Qt::black);
    QFont font;
    // A size in pixels keeps the text independent of the display's dots per inch.
    font.setPixelSize(height / 12);
    p.setFont(font);
    p.drawText(QRect(width / 2, height / 2, width / 2, height / 6), Qt::AlignCenter, "TEST 1234");
    p.end();
    return image;
}

// Gives the likeness of two pictures in decibels, higher being closer. Pictures of different
// sizes, or a null one, score 0, so a failed screenshot counts as no match.
double Psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull())
        return 0;
    QImage x = a.convertToFormat(QImage::Format_RGB32);
    QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            int dr = qRed(p[col]) - qRed(q[col]);
            int dg = qGreen(p[col]) - qGreen(q[col]);
            int db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    double mse = sum / (3.0 * x.width() * x.height());
    // Identical pictures have an error of 0, which would divide by zero below; 100 stands for an
    // exact match.
    if (mse <= 1e-10)
        return 100;
    // Doubling the difference costs about 6 dB: 8 levels everywhere give an error of 64 and 30 dB,
    // 16 levels give 256 and 24 dB.
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// The strip's colour along the right end of its rows, where the line of
// text does not reach; a picture or the background elsewhere.
int ViewerStripHeight(const QImage& window) {
    const QRgb strip = qRgb(kTopStripColour.red, kTopStripColour.green, kTopStripColour.blue);
    // Keeps the pixel reads below inside the image; a window no taller than the strip counts as
    // having none.
    if (window.width() < 4 || window.height() <= kTopStripHeight)
        return 0;
    // Rows 1, 20 and 39 must all match the colour exactly, so a picture that happens to share it
    // in one row is not taken for the strip.
    for (int y : {1, kTopStripHeight / 2, kTopStripHeight - 1}) {
        if (window.pixel(window.width() - 2, y) != strip)
            return 0;
    }
    return kTopStripHeight;
}

// Repeats the arithmetic of PlaceImage with the strip found in the picture, so the two have to
// change together. An 800 x 640 window with a 40-row strip leaves 600 rows; a 1600 x 900 picture
// then gets scale 0.5, size 800 x 450 and y = 75 + 40 = 115.
QRect VideoRect(const QImage& window, int w, int h) {
    const int T = ViewerStripHeight(window);
    const int W = window.width(), H = window.height() - T;
    double s = std::min(static_cast<double>(H) / h, static_cast<double>(W) / w);
    int dw = std::max(1, static_cast<int>(s * w));
    int dh = std::max(1, static_cast<int>(s * h));
    return QRect((W - dw) / 2, (H - dh) / 2 + T, dw, dh);
}

double MeanBrightness(const QImage& image, const QRect& area) {
    double sum = 0;
    int n = 0;
    // bottom and right are the last row and column inside a QRect, hence the inclusive
    // comparisons. The area has to lie within the image; an empty one gives 0.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            QRgb v = image.pixel(x, y);
            sum += (qRed(v) + qGreen(v) + qBlue(v)) / 3.0;
            ++n;
        }
    }
    return n > 0 ? sum / n : 0;
}

}  // namespace e2e
