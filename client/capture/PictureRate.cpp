#include "capture/PictureRate.h"

#include <algorithm>

namespace {

constexpr int64_t kSecondNs = 1000000000;

}  // namespace

int64_t NextPictureTime(const PictureRate& rate, int64_t noticed) {
    if (rate.count == 0)
        return noticed;
    const int last = (rate.next + kPicturesPerSecond - 1) % kPicturesPerSecond;
    const int64_t mark = rate.taken[last] + kPictureIntervalNs;
    // A change after the mark goes at once. Holding it to the one-second
    // count as well would keep a picture that was late once late for good
    // when changes come 30 a second.
    if (noticed >= mark)
        return noticed;
    // Changes sooner than the mark come in a stream: 33 ms apart alone would
    // let a 31st picture into a second, so the one 30 pictures back decides.
    if (rate.count == kPicturesPerSecond)
        return std::max(mark, rate.taken[rate.next] + kSecondNs);
    return mark;
}

void RecordPicture(PictureRate& rate, int64_t now) {
    rate.taken[rate.next] = now;
    rate.next = (rate.next + 1) % kPicturesPerSecond;
    rate.count = std::min(rate.count + 1, kPicturesPerSecond);
}
