// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's rate: 33 ms after the last picture, and one second after
// the picture 30 back.
#include <gtest/gtest.h>

#include "capture/PictureRate.h"

namespace {

constexpr int64_t kMs = 1000000;

TEST(PictureRate, MarkFollowsTheLastPicture) {
    PictureRate rate;
    EXPECT_EQ(MarkTime(rate), 0);
    RecordPicture(rate, 500 * kMs);
    EXPECT_EQ(MarkTime(rate), 533 * kMs);
    RecordPicture(rate, 600 * kMs);  // a late picture moves the mark with it
    EXPECT_EQ(MarkTime(rate), 633 * kMs);
}

TEST(PictureRate, SecondCountsThirtyPicturesBack) {
    PictureRate rate;
    for (int i = 0; i < 29; ++i)
        RecordPicture(rate, i * 33 * kMs);
    EXPECT_EQ(SecondTime(rate), 0);  // a 30th fits in any second
    RecordPicture(rate, 29 * 33 * kMs);
    // 30 pictures at the mark span 957 ms: a 31st waits for the first's second.
    EXPECT_EQ(SecondTime(rate), 1000 * kMs);
    EXPECT_EQ(MarkTime(rate), 990 * kMs);
    RecordPicture(rate, 1000 * kMs);
    EXPECT_EQ(SecondTime(rate), 1033 * kMs);  // the window moves on
}

// A wake-up 12 ms late: the mark still counts from when the picture was due,
// the second from when it was really taken.
TEST(PictureRate, LatePictureKeepsItsMarkButCountsItsRealTime) {
    PictureRate rate;
    RecordPicture(rate, 0, 12 * kMs);
    for (int i = 1; i < 30; ++i)
        RecordPicture(rate, i * 33 * kMs);
    EXPECT_EQ(MarkTime(rate), 990 * kMs);
    EXPECT_EQ(SecondTime(rate), 1012 * kMs);
}

// A picture held to the mark lets the next mark come up to 3 ms sooner, so
// lateness from one late picture is made up in a few, never by a mark
// before the change was noticed.
TEST(PictureRate, HeldPictureMakesUpLateness) {
    struct Case {
        int64_t noticed, mark, due;
    } cases[] = {
        {100 * kMs, 110 * kMs, 107 * kMs},  // held 10 ms: counts as due 3 ms early
        {109 * kMs, 110 * kMs, 109 * kMs},  // held 1 ms: never before it was noticed
        {107 * kMs, 110 * kMs, 107 * kMs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeldPictureDue(c.noticed, c.mark), c.due) << c.noticed / kMs;

    // Changes every 33.33 ms after one picture 12 ms late: the marks catch
    // up with the changes within five pictures; 33 ms marks alone would take
    // 36.
    PictureRate rate;
    RecordPicture(rate, 12 * kMs);
    int held = 0;
    for (int k = 1; k < 40; ++k) {
        const int64_t noticed = k * 100 * kMs / 3;
        const int64_t mark = MarkTime(rate);
        if (noticed < mark) {
            ++held;
            RecordPicture(rate, HeldPictureDue(noticed, mark));
        } else {
            RecordPicture(rate, noticed);
        }
    }
    EXPECT_LE(held, 5);
}

}  // namespace
