// The capture's rate: a change at once when the last picture is 33 ms old,
// else at the mark; a stream of changes sooner than that never gets a 31st
// picture within a second of the first of 30.
#include <gtest/gtest.h>

#include "capture/PictureRate.h"

namespace {

constexpr int64_t kMs = 1000000;

TEST(PictureRate, AtOnceAfterTheMarkElseAtIt) {
    PictureRate rate;
    EXPECT_EQ(NextPictureTime(rate, 7 * kMs), 7 * kMs);
    RecordPicture(rate, 500 * kMs);
    EXPECT_EQ(NextPictureTime(rate, 510 * kMs), 533 * kMs);
    EXPECT_EQ(NextPictureTime(rate, 533 * kMs), 533 * kMs);
    EXPECT_EQ(NextPictureTime(rate, 700 * kMs), 700 * kMs);
    // A late picture moves the mark with it.
    RecordPicture(rate, 600 * kMs);
    EXPECT_EQ(NextPictureTime(rate, 601 * kMs), 633 * kMs);
}

TEST(PictureRate, AStreamOfEarlyChangesGetsThirtyPicturesASecondAtMost) {
    struct Case {
        int64_t spacing;   // between the 30 recorded pictures
        int64_t noticed;   // when the next change comes, from the first picture
        int64_t expected;  // when it is taken
    };
    const Case cases[] = {
        // At the 33 ms mark, 30 pictures span 957 ms: the second decides.
        {33 * kMs, 29 * 33 * kMs + 1 * kMs, 1000 * kMs},
        // Slower than 30 a second: the mark decides.
        {34 * kMs, 29 * 34 * kMs + 1 * kMs, 29 * 34 * kMs + 33 * kMs},
        // A change after the mark goes at once, second or not.
        {33 * kMs, 29 * 33 * kMs + 34 * kMs, 29 * 33 * kMs + 34 * kMs},
    };
    for (const Case& c : cases) {
        PictureRate rate;
        for (int i = 0; i < 30; ++i)
            RecordPicture(rate, i * c.spacing);
        EXPECT_EQ(NextPictureTime(rate, c.noticed), c.expected) << "spacing " << c.spacing / kMs;
    }
}

}  // namespace
