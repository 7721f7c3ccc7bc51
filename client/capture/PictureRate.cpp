// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/PictureRate.h"

#include <algorithm>

namespace {

constexpr int64_t kSecondNs = 1000000000;

}  // namespace

int64_t MarkTime(const PictureRate& rate) {
    if (rate.count == 0)
        return 0;
    return rate.lastDue + kPictureIntervalNs;
}

int64_t SecondTime(const PictureRate& rate) {
    if (rate.count < kPicturesPerSecond)
        return 0;
    return rate.taken[rate.next] + kSecondNs;
}

void RecordPicture(PictureRate& rate, int64_t due, int64_t taken) {
    rate.lastDue = due;
    rate.taken[rate.next] = taken < 0 ? due : taken;
    rate.next = (rate.next + 1) % kPicturesPerSecond;
    rate.count = std::min(rate.count + 1, kPicturesPerSecond);
}

int64_t HeldPictureDue(int64_t noticed, int64_t mark) {
    return std::max(noticed, mark - kCatchUpNs);
}
