// SPDX-License-Identifier: GPL-3.0-or-later
#include "PaceSimulation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

PaceRun SimulatePace(double hz, int64_t phaseNs, int64_t lengthNs, const PaceFunction& pace,
                     const BusyFunction& busy, int64_t jitterNs) {
    // When each change happened, and when the loop can see it.
    std::vector<int64_t> happened, changes;
    std::mt19937 random(20270102);
    for (int64_t k = 0;; ++k) {
        const int64_t at = phaseNs + std::llround(static_cast<double>(k) * 1e9 / hz);
        if (at >= lengthNs)
            break;
        happened.push_back(at);
        const int64_t seen = jitterNs > 0 ? at + static_cast<int64_t>(random() % jitterNs) : at;
        changes.push_back(std::max(seen, changes.empty() ? seen : changes.back()));
    }
    PaceRun run;
    int64_t clock = 0;
    size_t next = 0;  // the first change no picture shows yet
    while (next < changes.size()) {
        SimulatedPicture picture;
        picture.noticed = std::max(changes[next], clock);
        picture.lastLook = picture.noticed;
        const bool pending = changes[next] < clock;
        const PacedPicture paced = pace(picture.noticed, pending, [&](int64_t at) {
            PaceLook look;
            look.woke = std::max(at, picture.lastLook);
            // Anything that came after the last look is newer.
            look.newer =
                std::upper_bound(changes.begin(), changes.end(), picture.lastLook) !=
                    changes.end() &&
                *std::upper_bound(changes.begin(), changes.end(), picture.lastLook) <= look.woke;
            picture.lastLook = look.woke;
            return look;
        });
        picture.taken = paced.taken;
        picture.held = paced.held;
        const size_t shown = static_cast<size_t>(
            std::upper_bound(changes.begin(), changes.end(), picture.taken) - changes.begin());
        picture.shown = happened[shown - 1];
        for (; next < shown; ++next)
            run.delays.push_back(picture.taken - happened[next]);
        clock = picture.taken + (busy ? busy(run.pictures.size()) : 0);
        run.pictures.push_back(picture);
    }
    return run;
}

int64_t SometimesSlow(size_t n) {
    return (n % 90 == 45 ? 50 : 5) * int64_t{1000000};
}

PaceFunction CapturePace() {
    auto rate = std::make_shared<PictureRate>();
    return [rate](int64_t noticed, bool pending, const PaceWait& wait) {
        return PacePicture(*rate, noticed, pending, wait);
    };
}

int64_t Quantile(std::vector<int64_t> values, double q) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * values.size()));
    return values[at];
}
