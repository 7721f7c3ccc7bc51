// SPDX-License-Identifier: GPL-3.0-or-later
// The capture thread's pace against the one it had before (a 33 ms mark
// and at most 30 pictures in any second), on the same simulated screens:
// how long each change waits until a picture shows it, how long pictures
// wait for the pace, and how many late pictures come in a row.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "PaceSimulation.h"
#include "capture/PictureRate.h"
#include "process/ProgramOptions.h"

namespace {

constexpr int64_t kMs = 1000000;

// The pace as it was: a change is taken at once when the last picture is
// 33 ms old, else at that mark (counted up to 3 ms sooner when nothing else
// changed meanwhile); when the screen changed again during that wait, also
// no sooner than a second after the picture 30 back.
struct OldRate {
    bool any = false;
    int64_t lastDue = 0;
    std::array<int64_t, 30> taken{};
    int count = 0;
    int next = 0;
};

void OldRecord(OldRate& rate, int64_t due, int64_t taken) {
    rate.any = true;
    rate.lastDue = due;
    rate.taken[static_cast<size_t>(rate.next)] = taken;
    rate.next = (rate.next + 1) % 30;
    rate.count = std::min(rate.count + 1, 30);
}

PacedPicture OldPace(OldRate& rate, int64_t noticed, const PaceWait& wait) {
    PacedPicture paced;
    paced.due = paced.taken = noticed;
    const int64_t mark = rate.any ? rate.lastDue + 33 * kMs : 0;
    if (noticed < mark) {
        paced.held = 1;
        PaceLook look = wait(mark);
        paced.taken = look.woke;
        paced.due = std::max(noticed, mark - 3 * kMs);
        if (look.newer) {
            const int64_t second =
                rate.count < 30 ? 0 : rate.taken[static_cast<size_t>(rate.next)] + 1000 * kMs;
            paced.due = std::max(mark, second);
            if (look.woke < second) {
                look = wait(second);
                paced.taken = look.woke;
                paced.held = 2;
            }
        }
    }
    OldRecord(rate, paced.due, paced.taken);
    return paced;
}

PaceFunction OldCapturePace() {
    auto rate = std::make_shared<OldRate>();
    return [rate](int64_t noticed, bool, const PaceWait& wait) {
        return OldPace(*rate, noticed, wait);
    };
}

struct Figures {
    double perSecond = 0;
    double delayP50 = 0, delayP95 = 0;  // change to the picture showing it, ms
    double heldP95 = 0, heldMax = 0;    // a picture's wait for the pace, ms
    int late = 0;                       // pictures held more than 1 ms
    int longest = 0;                    // of those, the most in a row
};

Figures Measure(const PaceRun& run, int64_t lengthNs) {
    Figures f;
    f.perSecond = static_cast<double>(run.pictures.size()) * 1e9 / static_cast<double>(lengthNs);
    f.delayP50 = static_cast<double>(Quantile(run.delays, 0.5)) / kMs;
    f.delayP95 = static_cast<double>(Quantile(run.delays, 0.95)) / kMs;
    std::vector<int64_t> held;
    int stretch = 0;
    for (const SimulatedPicture& p : run.pictures) {
        held.push_back(p.taken - p.noticed);
        const bool late = held.back() > kMs;
        f.late += late;
        stretch = late ? stretch + 1 : 0;
        f.longest = std::max(f.longest, stretch);
    }
    f.heldP95 = static_cast<double>(Quantile(held, 0.95)) / kMs;
    f.heldMax = static_cast<double>(Quantile(held, 1.0)) / kMs;
    return f;
}

void PrintRow(const char* name, const Figures& f) {
    std::printf(
        "    %-4s %6.2f/s  delay p50 %5.2f p95 %5.2f ms  held p95 %5.2f max %5.2f ms  late %3d"
        ", %3d in a row\n",
        name, f.perSecond, f.delayP50, f.delayP95, f.heldP95, f.heldMax, f.late, f.longest);
}

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = {
        .help =
            "Runs the capture thread's pace and the one it had before on the same simulated\n"
            "screens (29.97, 30, 30.3 and 60 changes a second, 60 s each, the loop busy 5 ms\n"
            "after each picture and 50 ms after every 90th, changes seen up to 2 ms late)\n"
            "and prints pictures a second, the delay from a change to the picture that\n"
            "shows it (p50, p95), the pictures' waits for the pace, and the ratio of the\n"
            "p95 delays new/old.\n",
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
    const int64_t length = 60000 * kMs;
    for (double hz : {29.97, 30.0, 30.3, 60.0}) {
        for (int64_t jitter : {int64_t{0}, 2 * kMs}) {
            const PaceRun old =
                SimulatePace(hz, 7 * kMs, length, OldCapturePace(), SometimesSlow, jitter);
            const PaceRun now =
                SimulatePace(hz, 7 * kMs, length, CapturePace(), SometimesSlow, jitter);
            const Figures before = Measure(old, length), after = Measure(now, length);
            std::printf("%.2f changes a second, seen up to %lld ms late\n", hz,
                        static_cast<long long>(jitter / kMs));
            PrintRow("old", before);
            PrintRow("new", after);
            std::printf("    ratio new/old: delay p50 %.2f, p95 %.2f\n",
                        before.delayP50 > 0 ? after.delayP50 / before.delayP50 : 0.0,
                        before.delayP95 > 0 ? after.delayP95 / before.delayP95 : 0.0);
        }
    }
    return 0;
}
