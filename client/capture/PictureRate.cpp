#include "capture/PictureRate.h"

#include <algorithm>

namespace {

constexpr int64_t kSecondNs = 1000000000;

}  // namespace

int64_t NextPictureTime(const PictureRate& rate) {
    if (rate.count == 0)
        return 0;
    const int last = (rate.next + kPicturesPerSecond - 1) % kPicturesPerSecond;
    int64_t earliest = rate.taken[last] + kPictureIntervalNs;
    // 33 ms apart alone would let a 31st picture into a second; the one 30
    // pictures back decides then.
    if (rate.count == kPicturesPerSecond)
        earliest = std::max(earliest, rate.taken[rate.next] + kSecondNs);
    return earliest;
}

void RecordPicture(PictureRate& rate, int64_t now) {
    rate.taken[rate.next] = now;
    rate.next = (rate.next + 1) % kPicturesPerSecond;
    rate.count = std::min(rate.count + 1, kPicturesPerSecond);
}
