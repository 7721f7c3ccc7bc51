// SPDX-License-Identifier: GPL-3.0-or-later
// When the capture thread may take its next picture: a change is taken at
// once when the last picture is at least 33 ms old, else at that mark; and
// while changes come faster than that, never more than 30 pictures in any
// second. Changes that come about 30 a second, each a little early or late,
// are not held back for long: lateness that one late picture passes on
// through the mark is made up within a few pictures.
#pragma once

#include <array>
#include <cstdint>

constexpr int64_t kPictureIntervalNs = 33000000;
constexpr int kPicturesPerSecond = 30;
// How much sooner than 33 ms after a held picture's mark the next mark may
// come when nothing else changed during the hold.
constexpr int64_t kCatchUpNs = 3000000;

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
// When a picture noticed at noticed, held back to mark with nothing else
// changing meanwhile, counts as due: up to kCatchUpNs before the mark, never
// before it was noticed. At 30 changes a second a change comes 0.33 ms
// after the mark of the one before; a picture that is late carries its
// lateness on to the next through the mark, and without this only 0.33 ms
// of it would be made up per picture, holding back the next 30 or so.
int64_t HeldPictureDue(int64_t noticed, int64_t mark);
