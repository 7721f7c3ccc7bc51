// SPDX-License-Identifier: GPL-3.0-or-later
#include "CounterScreen.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace bench {

namespace {

// Shows a counter on one screen, reads it back from another and times the way between.
// CounterWindows draws each value as a strip of black and white cells in two bands and moves a bar
// along; StripReader grabs one row of each band and decodes both. RunChanges shows the values on
// the calling thread while a second thread polls the reader, which has to be open by then, as does
// whatever the show callback draws on.
constexpr int kBarW = 240, kBarH = 160, kBarTop = 700;
constexpr int kBarStep = 37;

// A length on the viewer's 1920 x 1080 as the presenter's screen draws it.
uint32_t Scaled(int length, int screen, int viewer) {
    // The product is taken in 64 bits and the division rounds down: 700 on a screen 1440 high
    // against 1080 gives 933.
    return static_cast<uint32_t>(static_cast<int64_t>(length) * screen / viewer);
}

// Cell i of a band: bit i / 2, inverted when i is odd; the lower band
// holds the bits from right to left.
bool CellWhite(int value, int cell, bool lower) {
    // For value 5 the upper band starts white, black for bit 0, then black, white for bit 1; the
    // lower band starts with the highest bit instead.
    int bit = cell / 2;
    if (lower)
        bit = kBits - 1 - bit;
    bool on = (value >> bit) & 1;
    return cell % 2 == 1 ? !on : on;
}

int DecodeBand(const uint8_t* row, bool lower) {
    int value = 0;
    for (int cell = 0; cell < 2 * kBits; cell += 2) {
        auto white = [&](int c) {
            // The middle of the cell is sampled, away from edges that scaling or video coding may
            // blur. A pixel has four bytes, and the fourth is ignored.
            const uint8_t* p = row + static_cast<size_t>(c * kCellW + kCellW / 2) * 4;
            return (p[0] + p[1] + p[2]) / 3 > 128;
        };
        bool bit = white(cell), inverse = white(cell + 1);
        // A cell and its inverse must differ. Two alike, both grey for instance, hold no bit, and
        // the whole band gives -1.
        if (bit == inverse)
            return -1;
        int index = cell / 2;
        if (lower)
            index = kBits - 1 - index;
        if (bit)
            value |= 1 << index;
    }
    return value;
}

}  // namespace

void DrawStrip(int value, int width, int stripH, uint32_t* pixels) {
    for (int y = 0; y < stripH; ++y) {
        const bool lower = y >= stripH / 2;
        uint32_t* row = pixels + static_cast<size_t>(y) * width;
        // The integer division spreads the cells over any width, so a screen 3840 wide gets cells
        // twice as wide as one of 1920.
        for (int x = 0; x < width; ++x)
            row[x] = CellWhite(value, x * 2 * kBits / width, lower) ? 0xFFFFFFu : 0;
    }
}

ScreenArea StripArea(int width, int height) {
    return {0, int(Scaled(kStripTop, height, kScreenH)), width,
            int(Scaled(kStripH, height, kScreenH))};
}

ScreenArea BarArea(int step, int width, int height) {
    return {int(Scaled(step * kBarStep, width, kScreenW)), int(Scaled(kBarTop, height, kScreenH)),
            int(Scaled(kBarW, width, kScreenW)), int(Scaled(kBarH, height, kScreenH))};
}

int NextBarStep(int step) {
    // With a 1920 wide screen (1920 - 240) / 37 gives 45, so steps run from 0 to 44. The last puts
    // the bar at 1628 and its right edge at 1868, still on the screen.
    return (step + 1) % ((kScreenW - kBarW) / kBarStep);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // This rounds to the nearest rank: of 10 values p95 gives 0.95 * 9 + 0.5 = 9.05, index 9, the
    // largest. The minimum keeps a p above 100 inside the vector.
    size_t i = static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CounterWindows::Open(const std::string& display) {
    c = xcb_connect(display.c_str(), nullptr);
    // xcb_connect gives an object even when it fails, and that has to be disconnected too; the
    // destructor does it.
    if (xcb_connection_has_error(c))
        return false;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    width = s->width_in_pixels;
    height = s->height_in_pixels;
    const ScreenArea stripArea = StripArea(width, height);
    if (!pixels.Attach(c, static_cast<size_t>(width) * stripArea.height * 4))
        return false;
    // The values have to stand in the order of their mask bits, back pixel before
    // override-redirect. The latter keeps a window manager from placing or framing the window.
    uint32_t values[] = {0, 1};  // black background, override-redirect
    strip = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, strip, s->root, 0, static_cast<int16_t>(stripArea.y),
                      s->width_in_pixels, static_cast<uint16_t>(stripArea.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    uint32_t barValues[] = {kBarColour, 1};
    const ScreenArea barArea = BarArea(0, width, height);
    bar = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, bar, s->root, 0, static_cast<int16_t>(barArea.y),
                      static_cast<uint16_t>(barArea.width), static_cast<uint16_t>(barArea.height),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, barValues);
    xcb_map_window(c, strip);
    xcb_map_window(c, bar);
    gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, strip, 0, nullptr);
    Sync();
    return true;
}

int64_t CounterWindows::Show(int value) {
    // The last Show's Sync has seen the X server done with the segment.
    const uint16_t stripH = static_cast<uint16_t>(StripArea(width, height).height);
    DrawStrip(value, width, stripH, reinterpret_cast<uint32_t*>(pixels.memory));
    // The time is taken after drawing and before the request, so the X server's work counts
    // towards the delay but filling the memory doesn't.
    int64_t at = NowNs();
    xcb_shm_put_image(c, strip, gc, static_cast<uint16_t>(width), stripH, 0, 0,
                      static_cast<uint16_t>(width), stripH, 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                      pixels.segment, 0);
    step = NextBarStep(step);
    uint32_t x = static_cast<uint32_t>(BarArea(step, width, height).x);
    xcb_configure_window(c, bar, XCB_CONFIG_WINDOW_X, &x);
    Sync();
    return at;
}

void CounterWindows::Sync() {
    // The X server handles a connection's requests in order, so once this small query is answered,
    // everything sent before it has been processed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

CounterWindows::~CounterWindows() {
    if (c != nullptr)
        xcb_disconnect(c);
}

bool StripReader::Open(const std::string& display) {
    c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c))
        return false;
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Kept rows run from the middle of the upper band to the same height in the lower one, both
    // included, hence the + 1.
    return rows.Attach(c, static_cast<size_t>(kScreenW) * (kBandH + 1) * 4);
}

StripRead StripReader::Read() {
    // Both rows in one request: the X server answers it between two of its
    // own updates, so a torn read is the viewer's, not the reader's.
    const int top = kStripTop + kBandH / 2;
    StripRead read;
    // The reply carries no pixels, as the X server writes them into the segment; waiting for it is
    // what makes rows.memory ready to decode.
    std::free(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, root, 0, static_cast<int16_t>(top), kScreenW, kBandH + 1, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, rows.segment, 0),
        nullptr));
    read.upper = DecodeBand(rows.memory, false);
    read.lower = DecodeBand(rows.memory + static_cast<size_t>(kBandH) * kScreenW * 4, true);
    return read;
}

StripReader::~StripReader() {
    if (c != nullptr)
        xcb_disconnect(c);
}

bool ShmSegment::Attach(xcb_connection_t* c, size_t bytes) {
    shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId < 0)
        return false;
    void* at = shmat(shmId, nullptr, 0);
    // shmat reports failure as -1, not as null.
    if (at == reinterpret_cast<void*>(-1))
        return false;
    memory = static_cast<uint8_t*>(at);
    segment = xcb_generate_id(c);
    // The final 0 attaches the segment writable for the X server, which Read needs to receive its
    // image.
    xcb_shm_attach(c, segment, static_cast<uint32_t>(shmId), 0);
    return true;
}

ShmSegment::~ShmSegment() {
    if (memory != nullptr)
        shmdt(memory);
    // Removing the id only marks the segment; its memory goes once the last process has detached.
    if (shmId >= 0)
        shmctl(shmId, IPC_RMID, nullptr);
}

ChangeResult RunChanges(const ShowCounter& show, StripReader& reader, int changes,
                        double intervalMs) {
    ChangeResult r;
    // Entry 0 stays unused so that value v has index v: 100 changes need 101 entries. A seenAt of
    // 0 means the value was never seen.
    const int total = changes + 1;
    r.shownAt.assign(total, 0);
    r.seenAt.assign(total, 0);
    std::atomic<bool> reading{true};
    // A value not shown yet can only be read from pieces of two pictures.
    std::atomic<int> shownUpTo{0};
    std::thread poller([&] {
        auto next = std::chrono::steady_clock::now();
        int newest = 0;
        while (reading) {
            StripRead read = reader.Read();
            int64_t now = NowNs();
            ++r.reads;
            if (read.Torn() || read.upper > shownUpTo) {
                ++r.tornReads;
            } else if (read.upper > 0 && read.upper < total) {
                if (read.upper < newest)
                    ++r.olderReads;
                newest = std::max(newest, read.upper);
                // Only the first sighting sets the time; later reads of the same value leave it
                // alone.
                if (r.seenAt[read.upper] == 0)
                    r.seenAt[read.upper] = now;
            }
            next += std::chrono::milliseconds(2);
            std::this_thread::sleep_until(next);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int v = 1; v < total; ++v) {
        // Due times count from the common start, so a slow show doesn't push back the later ones:
        // at 50 ms, value 3 is due at 150 ms.
        std::this_thread::sleep_until(
            start + std::chrono::nanoseconds(static_cast<int64_t>(v * intervalMs * 1e6)));
        // This is raised before the value is drawn; the other way round, the poller could see it
        // first and count a whole picture as torn.
        shownUpTo = v;
        r.shownAt[v] = show(v);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the last ones arrive
    reading = false;
    // The poller uses r and other locals by reference, so it has to end before they are returned
    // or destroyed.
    poller.join();
    return r;
}

}  // namespace bench
