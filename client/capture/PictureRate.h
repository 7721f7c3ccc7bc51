// SPDX-License-Identifier: GPL-3.0-or-later
// When the capture thread may take its next picture. A count holds up to
// two pictures and gains one every 1/30 s, counted on the times pictures
// were really taken, so they keep to 30 a second on average; a change is
// taken at once while the count holds one. Nothing is remembered of how late
// a picture was: the count filled up meanwhile, and a late picture does not
// move the time of the next one. When a change finds the count empty, the
// picture waits until it is full again: a screen that changes a little
// faster than 30 a second loses one change now and then, its next one taken
// in its place, instead of every later picture waiting a little longer than
// the one before. Pictures then keep 1/30 s apart for as long as the screen
// changes again while one waits for that, so a fast screen gives evenly
// spaced pictures of its newest change (a change found waiting when the
// loop comes back from such a picture counts as one more that came during
// its wait).
#pragma once

#include <cstdint>
#include <functional>

constexpr int kPicturesPerSecond = 30;
// 1/30 s, rounded up so that 30 of them are never less than a second.
constexpr int64_t kPictureIntervalNs = (1000000000 + kPicturesPerSecond - 1) / kPicturesPerSecond;
constexpr int kPictureBurst = 2;

struct PictureRate {
    bool any = false;       // a picture was taken
    int64_t lastTaken = 0;  // when the last picture was taken (monotonic ns)
    // When the count is full again; at or before a time it is full then.
    int64_t fullAt = 0;
    // The last picture waited and the screen changed again meanwhile: it
    // changes faster than 1/30 s, and pictures keep that far apart.
    bool spaced = false;
    bool waited = false;  // the last picture waited for the pace
};

// Whether the count holds a picture at time at.
bool CountHolds(const PictureRate& rate, int64_t at);
// Counts a picture taken at taken.
void RecordPicture(PictureRate& rate, int64_t taken);

// What a wait for a picture's time found.
struct PaceLook {
    bool lost = false;   // the source was lost meanwhile
    bool newer = false;  // the screen changed again meanwhile
    int64_t woke = 0;    // when the wait ended (monotonic ns)
};
// Sleeps until the given time (monotonic ns), then looks whether the screen
// changed again; the picture is taken right after the look.
using PaceWait = std::function<PaceLook(int64_t at)>;

struct PacedPicture {
    bool lost = false;  // the wait found the source lost: no picture
    int held = 0;       // 0: taken at once, 1: 1/30 s after the last, 2: when the count was full
    int64_t due = 0;    // when it was allowed: noticed, or the time waited for
    int64_t taken = 0;  // when it was taken
};

// When a change noticed at noticed is taken: at once, or after one wait;
// the picture is then counted. pending: the change was there already when
// the loop came back from the last picture to look for one.
PacedPicture PacePicture(PictureRate& rate, int64_t noticed, bool pending, const PaceWait& wait);
