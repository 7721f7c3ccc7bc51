// When the capture thread may take its next picture: a change is taken at
// once when the last picture is at least 33 ms old, else at that mark; and
// while changes come faster than that, never more than 30 pictures in any
// second.
#pragma once

#include <array>
#include <cstdint>

constexpr int64_t kPictureIntervalNs = 33000000;
constexpr int kPicturesPerSecond = 30;

struct PictureRate {
    // Times (monotonic ns) of the last kPicturesPerSecond pictures, a ring.
    std::array<int64_t, kPicturesPerSecond> taken{};
    int count = 0;  // pictures recorded, up to kPicturesPerSecond
    int next = 0;   // ring slot of the next picture (the oldest once full)
};

// 33 ms after the last picture (0: none yet).
int64_t MarkTime(const PictureRate& rate);
// When a next picture would be the 31st of no second, that is one second
// after the picture 30 back (0: fewer than 30 yet).
int64_t SecondTime(const PictureRate& rate);
void RecordPicture(PictureRate& rate, int64_t now);
