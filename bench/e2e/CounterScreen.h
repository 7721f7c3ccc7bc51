// SPDX-License-Identifier: GPL-3.0-or-later
// What the latency benchmark shows on the presenter's screen and reads back
// from the viewer's: a counter as black and white cells across the whole
// width, in two bands (the second with the bits in reverse order, so a
// picture torn across or along the strip reads as two different values),
// and a bar that moves elsewhere on the screen with every change. The
// viewer is 1920 x 1080; on a larger presenter screen of the same shape the
// counter and the bar are drawn larger, so the viewer shows them the same.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kBits = 12;  // counter bits; each also shown inverted
constexpr int kCellW = kScreenW / (2 * kBits);
constexpr int kBandH = 40;  // two bands, one above the other, near the top
constexpr int kStripH = 2 * kBandH;
// Below the line naming the presenter that the browser page shows over the
// top of the picture.
constexpr int kStripTop = 64;

int64_t NowNs();

// The counter's strip for a screen width wide and stripH high (packed
// 0x00RRGGBB pixels): cells and bands end where the viewer's 1920 x 1080
// would put them, scaled.
void DrawStrip(int value, int width, int stripH, uint32_t* pixels);
// Where the counter's strip and its bar (at a step of its walk) lie on a
// presenter's screen of width x height, and the bar's colour.
struct ScreenArea {
    int x, y, width, height;
};
ScreenArea StripArea(int width, int height);
ScreenArea BarArea(int step, int width, int height);
constexpr uint32_t kBarColour = 0xE0A020u;
// The step after step of the bar's walk.
int NextBarStep(int step);
// The p-th percentile (0..100) of v, 0 for none.
double Percentile(std::vector<double> v, double p);

// A shared-memory segment attached to an X connection.
struct ShmSegment {
    xcb_shm_seg_t segment = 0;
    int shmId = -1;
    uint8_t* memory = nullptr;

    bool Attach(xcb_connection_t* c, size_t bytes);
    ~ShmSegment();
};

// The presenter's side: two override-redirect windows on its display.
struct CounterWindows {
    xcb_connection_t* c = nullptr;
    xcb_window_t strip = 0;
    xcb_window_t bar = 0;
    xcb_gcontext_t gc = 0;
    int step = 0;
    int width = kScreenW, height = kScreenH;  // the presenter's screen
    ShmSegment pixels;                        // the strip, put from here

    bool Open(const std::string& display);
    // One request for the counter, so the X server never holds half of it,
    // from shared memory, so its cost does not grow with the screen; then
    // the bar moves. Returns the time just before the counter went out.
    int64_t Show(int value);
    void Sync();
    ~CounterWindows();
};

// One read of the viewer's strip.
struct StripRead {
    int upper = -1;  // value of each band, -1 when a cell pair is not clear
    int lower = -1;
    bool Torn() const { return upper != lower && (upper >= 0 || lower >= 0); }
};

// The viewer's side: the middle row of each band through shared memory.
struct StripReader {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    ShmSegment rows;

    bool Open(const std::string& display);
    StripRead Read();
    ~StripReader();
};

// What one run of changes gave.
struct ChangeResult {
    std::vector<int64_t> shownAt;  // per value; index 0 is the start value
    std::vector<int64_t> seenAt;   // 0: never seen
    int64_t reads = 0;
    int64_t tornReads = 0;   // the bands disagree, or a value not shown yet
    int64_t olderReads = 0;  // a value older than one already seen
};

// Shows a value on the presenter's screen; the time just before it went out.
using ShowCounter = std::function<int64_t(int value)>;

// Shows values 1..changes every intervalMs (from a start phase) while
// another thread reads the viewer every 2 ms.
ChangeResult RunChanges(const ShowCounter& show, StripReader& reader, int changes,
                        double intervalMs);

}  // namespace bench
