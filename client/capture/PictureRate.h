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
    // When the last picture was due: the 33 ms mark counts from there, so a
    // late wake-up does not push every later picture back.
    int64_t lastDue = 0;
    // When the last kPicturesPerSecond pictures were really taken (monotonic
    // ns), a ring: the second counts from these, so no real second ever holds
    // more than 30, however late a wake-up was.
    std::array<int64_t, kPicturesPerSecond> taken{};
    int count = 0;  // pictures recorded, up to kPicturesPerSecond
    int next = 0;   // ring slot of the next picture (the oldest once full)
};

// 33 ms after the last picture (0: none yet).
int64_t MarkTime(const PictureRate& rate);
// When a next picture would be the 31st of no second, that is one second
// after the picture 30 back (0: fewer than 30 yet).
int64_t SecondTime(const PictureRate& rate);
// A picture due at due and taken at taken (taken < 0: the same time).
void RecordPicture(PictureRate& rate, int64_t due, int64_t taken = -1);
