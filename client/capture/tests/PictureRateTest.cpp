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

}  // namespace
