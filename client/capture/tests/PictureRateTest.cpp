// The capture's rate: 33 ms between pictures, and no 31st picture within a
// second of the first of 30.
#include <gtest/gtest.h>

#include "capture/PictureRate.h"

namespace {

constexpr int64_t kMs = 1000000;

TEST(PictureRate, FirstPictureAtOnceThenThe33MsMark) {
    PictureRate rate;
    EXPECT_EQ(NextPictureTime(rate), 0);
    RecordPicture(rate, 500 * kMs);
    EXPECT_EQ(NextPictureTime(rate), 533 * kMs);
    // A late picture moves the mark with it.
    RecordPicture(rate, 600 * kMs);
    EXPECT_EQ(NextPictureTime(rate), 633 * kMs);
}

TEST(PictureRate, ThirtyPicturesASecondAtMost) {
    struct Case {
        int64_t spacing;   // between the recorded pictures
        int64_t expected;  // the next picture, from the first one
    };
    const Case cases[] = {
        {33 * kMs, 1000 * kMs},  // 30 at the 33 ms mark span 957 ms: the second decides
        {34 * kMs, 29 * 34 * kMs + 33 * kMs},  // slower than 30 a second: the mark decides
        {40 * kMs, 29 * 40 * kMs + 33 * kMs},
    };
    for (const Case& c : cases) {
        PictureRate rate;
        for (int i = 0; i < 30; ++i)
            RecordPicture(rate, i * c.spacing);
        EXPECT_EQ(NextPictureTime(rate), c.expected) << "spacing " << c.spacing / kMs;
        // The window moves on: the 32nd waits for the second picture.
        RecordPicture(rate, c.expected);
        EXPECT_EQ(NextPictureTime(rate), std::max(c.expected + 33 * kMs, c.spacing + 1000 * kMs));
    }
}

}  // namespace
