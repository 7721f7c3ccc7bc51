// SPDX-License-Identifier: GPL-3.0-or-later
// The capture loop's pace on a simulated clock: a screen that changes at a
// steady rate, a loop that notices each change as soon as it is back from
// the last picture, and waits that move the clock instead of sleeping. A
// picture shows the newest change at the time it is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "capture/PictureRate.h"

using PaceFunction =
    std::function<PacedPicture(int64_t noticed, bool pending, const PaceWait& wait)>;

struct SimulatedPicture {
    int64_t noticed = 0;  // when the loop noticed the change it was taken for
    int64_t taken = 0;
    int64_t lastLook =
        0;              // when the pace last looked for newer changes (noticed if it did not wait)
    int64_t shown = 0;  // the time of the newest change it shows
    int held = 0;
};

struct PaceRun {
    std::vector<SimulatedPicture> pictures;
    // Per change: from the change to the first picture that shows it or a
    // newer one.
    std::vector<int64_t> delays;
};

// How long the loop is busy after taking picture n (reading, encoding and
// sending it) before it notices the next change.
using BusyFunction = std::function<int64_t(size_t n)>;

// Changes at phaseNs + k / hz seconds, for lengthNs; each one the loop can
// see up to jitterNs later (a fixed random draw per change, seeded).
PaceRun SimulatePace(double hz, int64_t phaseNs, int64_t lengthNs, const PaceFunction& pace,
                     const BusyFunction& busy = nullptr, int64_t jitterNs = 0);

// Busy 5 ms after every picture, and 50 ms after every 90th (a slow encode
// once in three seconds, which makes the next change noticed late).
int64_t SometimesSlow(size_t n);

// The pace the capture thread uses, on a rate of its own.
PaceFunction CapturePace();

// The q-quantile (0..1) of values, which it sorts.
int64_t Quantile(std::vector<int64_t> values, double q);
