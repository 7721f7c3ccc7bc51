// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/PictureRate.h"

#include <algorithm>

bool CountHolds(const PictureRate& rate, int64_t at) {
    // Each picture moves fullAt on by 1/30 s: one fits while fullAt is at
    // most kPictureBurst - 1 of those ahead.
    return rate.fullAt - at <= (kPictureBurst - 1) * kPictureIntervalNs;
}

void RecordPicture(PictureRate& rate, int64_t taken) {
    rate.any = true;
    rate.lastTaken = taken;
    rate.fullAt = std::max(rate.fullAt, taken) + kPictureIntervalNs;
}

PacedPicture PacePicture(PictureRate& rate, int64_t noticed, bool pending, const PaceWait& wait) {
    PacedPicture paced;
    paced.due = paced.taken = noticed;
    int64_t at = noticed;
    // A change that was there when the loop came back from a picture that
    // waited may have come right after the look: the screen may be as fast.
    const bool spaced = rate.spaced || (rate.waited && pending);
    if (rate.any && spaced) {
        at = rate.lastTaken + kPictureIntervalNs;
        paced.held = 1;
    } else if (rate.any && !CountHolds(rate, noticed)) {
        at = rate.fullAt;
        paced.held = 2;
    }
    if (noticed >= at) {
        // Taken at once: the screen is no faster than the pace (any more).
        paced.held = 0;
        rate.spaced = rate.waited = false;
    } else {
        const PaceLook look = wait(at);
        if (look.lost) {
            paced.lost = true;
            return paced;
        }
        paced.due = at;
        paced.taken = look.woke;
        // Changes that came while it waited come faster than 1/30 s; else
        // the next one is taken as soon as the count holds one.
        rate.spaced = look.newer;
        rate.waited = true;
    }
    RecordPicture(rate, paced.taken);
    return paced;
}
