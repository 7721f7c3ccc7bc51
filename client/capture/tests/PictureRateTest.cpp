// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's pace: a count of two pictures that gains one every 1/30 s,
// unit by unit and on a simulated clock against steady screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PaceSimulation.h"
#include "capture/PictureRate.h"

namespace {

constexpr int64_t kMs = 1000000;

TEST(PictureRate, CountHoldsTwoAndGainsOneEveryThirtiethOfASecond) {
    PictureRate rate;
    EXPECT_TRUE(CountHolds(rate, 0));
    RecordPicture(rate, 500 * kMs);
    RecordPicture(rate, 500 * kMs);  // two at once
    EXPECT_FALSE(CountHolds(rate, 500 * kMs));
    EXPECT_FALSE(CountHolds(rate, 500 * kMs + kPictureIntervalNs - 1));
    EXPECT_TRUE(CountHolds(rate, 500 * kMs + kPictureIntervalNs));
    // However long the count was left alone, it holds no more than two.
    RecordPicture(rate, 5000 * kMs);
    RecordPicture(rate, 5000 * kMs);
    EXPECT_FALSE(CountHolds(rate, 5000 * kMs + 1));
}

// 32 pictures the count allows never fit in a second, whenever they come.
TEST(PictureRate, NoSecondHoldsMoreThanThirtyTwo) {
    PictureRate rate;
    std::vector<int64_t> taken;
    int64_t now = 0;
    for (int i = 0; i < 3000; ++i) {
        now += (i % 7) * kMs;  // changes 0 to 6 ms apart
        if (!CountHolds(rate, now))
            continue;
        RecordPicture(rate, now);
        taken.push_back(now);
    }
    ASSERT_GE(taken.size(), 32u);
    for (size_t i = 31; i < taken.size(); ++i)
        EXPECT_GE(taken[i] - taken[i - 31], 1000 * kMs) << i;
}

// Waits: the count found empty waits until it is full again, and pictures
// then keep 1/30 s apart while changes come during each wait.
TEST(PictureRate, EmptyCountWaitsUntilFullThenKeepsTheInterval) {
    PictureRate rate;
    std::vector<int64_t> waits;
    auto pace = [&](int64_t noticed, bool newer) {
        return PacePicture(rate, noticed, false, [&](int64_t at) {
            waits.push_back(at);
            PaceLook look;
            look.woke = at + 2 * kMs;  // woke late: counted at the real time
            look.newer = newer;
            return look;
        });
    };
    EXPECT_EQ(pace(100 * kMs, true).held, 0);
    EXPECT_EQ(pace(101 * kMs, true).held, 0);
    const PacedPicture third = pace(102 * kMs, true);
    EXPECT_EQ(third.held, 2);
    EXPECT_EQ(third.due, 100 * kMs + 2 * kPictureIntervalNs);
    EXPECT_EQ(third.taken, third.due + 2 * kMs);
    const PacedPicture fourth = pace(third.taken + kMs, true);
    EXPECT_EQ(fourth.held, 1);
    EXPECT_EQ(fourth.due, third.taken + kPictureIntervalNs);
    // The screen did not change again during that wait: the next change is
    // taken as soon as the count holds one.
    const PacedPicture fifth = pace(fourth.taken + kMs, false);
    EXPECT_EQ(fifth.held, 1);
    const int64_t later = fifth.taken + 20 * kMs;
    EXPECT_EQ(pace(later, false).held, 0);
    EXPECT_EQ(waits.size(), 3u);
    // A lost source ends the wait without a picture.
    PictureRate lost;
    RecordPicture(lost, 0);
    RecordPicture(lost, 0);
    const PacedPicture none = PacePicture(lost, kMs, false, [](int64_t) {
        PaceLook look;
        look.lost = true;
        return look;
    });
    EXPECT_TRUE(none.lost);
    EXPECT_FALSE(CountHolds(lost, kMs));
}

constexpr int64_t kTenSeconds = 10000 * kMs;

// Pictures whose pace wait is longer than this count as held back.
constexpr int64_t kHeldNs = 1 * kMs;

// A screen that changes at most 30 times a second is shown change by
// change, none waiting for the pace, whatever its phase to the clock.
TEST(PicturePace, ThirtyChangesASecondOrFewerAreNeverHeld) {
    for (double hz : {29.97, 30.0, 24.0, 10.0}) {
        for (int64_t phase : {int64_t{0}, 7 * kMs + 123, 31 * kMs}) {
            SCOPED_TRACE(std::to_string(hz) + " Hz, phase " + std::to_string(phase));
            const PaceRun run = SimulatePace(hz, phase, kTenSeconds, CapturePace());
            EXPECT_EQ(run.pictures.size(), run.delays.size()) << "a change was never shown";
            // With a slow encode now and then, only the picture after it is late.
            const PaceRun slow = SimulatePace(hz, phase, kTenSeconds, CapturePace(), SometimesSlow);
            for (const SimulatedPicture& p : slow.pictures)
                ASSERT_LE(p.taken - p.noticed, kHeldNs) << "change at " << p.noticed;
            for (const SimulatedPicture& p : run.pictures)
                ASSERT_LE(p.taken - p.noticed, kHeldNs) << "change at " << p.noticed;
        }
    }
}

// One picture taken late (the thread was busy) makes none of the next late:
// at 30 changes a second the next ones are taken as they come.
TEST(PicturePace, ALatePictureLeavesTheNextOnTime) {
    for (int64_t late : {5 * kMs, 12 * kMs, 20 * kMs, 30 * kMs}) {
        PictureRate rate;
        int held = 0;
        for (int k = 0; k < 60; ++k) {
            // Changes every 1/30 s; picture 10 is noticed late (the thread was busy).
            const int64_t change = k * 1000 * kMs / 30;
            const int64_t noticed = change + (k == 10 ? late : 0);
            const PacedPicture paced = PacePicture(rate, noticed, k == 10, [&](int64_t at) {
                PaceLook look;
                look.woke = at;
                return look;
            });
            if (k > 10 && paced.taken - noticed > kHeldNs)
                ++held;
        }
        EXPECT_EQ(held, 0) << "late by " << late / kMs << " ms";
    }
}

// A hair faster than 30 a second, a change must be left out now and then;
// the others are not held back, and never several in a row.
TEST(PicturePace, AHairFasterThanThirtyIsNotHeldInStretches) {
    for (int64_t phase : {int64_t{0}, 11 * kMs, 29 * kMs + 500}) {
        SCOPED_TRACE("phase " + std::to_string(phase));
        const PaceRun run = SimulatePace(30.3, phase, kTenSeconds, CapturePace(), SometimesSlow);
        int held = 0, stretch = 0, longest = 0;
        for (const SimulatedPicture& p : run.pictures) {
            const bool late = p.taken - p.noticed > kHeldNs;
            held += late;
            stretch = late ? stretch + 1 : 0;
            longest = std::max(longest, stretch);
        }
        EXPECT_LE(longest, 1);
        EXPECT_LE(held, static_cast<int>(run.pictures.size() / 50));
        EXPECT_LE(run.pictures.size(), 302u);
    }
}

// Twice as many changes as pictures: 30 a second on average, each the
// newest change when it is taken, evenly spaced once the count has run empty.
TEST(PicturePace, SixtyChangesASecondGiveThirtyOfTheNewest) {
    for (int64_t phase : {int64_t{0}, 5 * kMs, 16 * kMs}) {
        SCOPED_TRACE("phase " + std::to_string(phase));
        const PaceRun run = SimulatePace(60.0, phase, kTenSeconds, CapturePace());
        EXPECT_GE(run.pictures.size(), 298u);
        EXPECT_LE(run.pictures.size(), 302u);
        for (size_t i = 0; i < run.pictures.size(); ++i) {
            const SimulatedPicture& p = run.pictures[i];
            ASSERT_EQ(p.taken, p.lastLook) << "picture " << i << " was not looked at when taken";
            // After the first few (while the count was full) evenly spaced.
            if (i >= 4) {
                ASSERT_EQ(p.taken - run.pictures[i - 1].taken, kPictureIntervalNs) << i;
            }
        }
    }
}

}  // namespace
