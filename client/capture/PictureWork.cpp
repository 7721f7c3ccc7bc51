// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/PictureWork.h"

#include <algorithm>
#include <chrono>

namespace {

// Changes reaching more than this share of the output redo all of it: one
// pass over whole rows is then no dearer than the pieces.
constexpr long long kMostOfPictureNumerator = 1;
constexpr long long kMostOfPictureDenominator = 2;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A run of output rows, with last exclusive.
struct Rows {
    int first;
    int last;
};

// The output rows the areas lie in, overlapping and touching ones joined.
std::vector<Rows> RowsOf(const std::vector<PixelArea>& areas) {
    std::vector<Rows> rows;
    for (const PixelArea& a : areas)
        rows.push_back({a.top, a.bottom});
    // Sorted by first row, a run can only touch or overlap the latest joined one, so a single pass
    // is enough. Rows 0-64, 200-264 and 64-128 become 0-128 and 200-264, and no row is scaled
    // twice.
    std::sort(rows.begin(), rows.end(),
              [](const Rows& a, const Rows& b) { return a.first < b.first; });
    std::vector<Rows> joined;
    for (const Rows& r : rows) {
        if (!joined.empty() && r.first <= joined.back().last)
            joined.back().last = std::max(joined.back().last, r.last);
        else
            joined.push_back(r);
    }
    return joined;
}

bool ConvertWhole(PictureWork& work, ScalerContext* scaler, const uint8_t* picture, int width,
                  int height, const EncodeSize& encode, ScaleFunction scale) {
    const uint8_t* source = picture;
    // Without scaling the captured picture is converted in place. The stride stays that of the
    // full picture width, so columns beyond the encode width are skipped.
    int stride = width * 4;
    if (encode.scaling) {
        if (scale == nullptr)
            scale = ScaleBGRA;
        if (!scale(scaler, picture, width, height, encode.width, encode.height, work.scaled))
            return false;
        source = work.scaled.data();
        stride = encode.width * 4;
    }
    // Set without scaling too, so that it marks the start of the conversion either way.
    work.scaledAt = NowNs();
    BGRAtoNV12(source, stride, encode.width, encode.height, work.nv12);
    work.redone = static_cast<long long>(encode.width) * encode.height;
    return true;
}

// Works only on top of the last picture: work.scaled and work.nv12 must still hold it, since
// everything outside the areas is left as it was. The areas are in output pixels. A failure may
// leave some rows already rescaled.
bool ConvertAreas(PictureWork& work, ScalerContext* scaler, const uint8_t* picture, int width,
                  int height, const EncodeSize& encode, const std::vector<PixelArea>& areas) {
    const uint8_t* source = picture;
    int stride = width * 4;
    if (encode.scaling) {
        // The scaler makes whole output rows.
        for (const Rows& rows : RowsOf(areas)) {
            if (!ScaleBGRARows(scaler, picture, width, height, encode.width, encode.height,
                               rows.first, rows.last, work.scaled))
                return false;
        }
        source = work.scaled.data();
        stride = encode.width * 4;
    }
    work.scaledAt = NowNs();
    for (const PixelArea& area : areas)
        BGRAtoNV12Area(source, stride, encode.width, encode.height, area, work.nv12.data());
    work.redone = AreaPixels(areas);
    return true;
}

}  // namespace

void AddCursorChange(PictureWork& work, ChangedAreas& changes, const PixelArea& drawn, int width,
                     int height) {
    // The old place goes in before lastCursor is overwritten. Without it, the cursor's last image
    // would stay in the kept picture after the cursor moved away.
    AddChangedArea(changes, work.lastCursor, width, height);
    AddChangedArea(changes, drawn, width, height);
    work.lastCursor = drawn;
}

bool ConvertPicture(PictureWork& work, ScalerContext* scaler, const uint8_t* picture, int width,
                    int height, const EncodeSize& encode, const ChangedAreas& changes,
                    ScaleFunction scale) {
    const bool kept = work.kept;
    // Cleared until the work succeeds, so a failed scaling on either path makes the next call redo
    // the whole picture instead of building on a half-updated one.
    work.kept = false;
    work.nv12Changes = ChangedAreas{};
    if (kept && scale == nullptr && !changes.whole) {
        // Redone whole or in pieces, the picture is the same outside these.
        work.nv12Changes = {false, OutputAreas(changes, width, height, encode)};
        const std::vector<PixelArea>& areas = work.nv12Changes.areas;
        const long long all = static_cast<long long>(encode.width) * encode.height;
        // Multiplied out to avoid a division. At 1920x1080 all is 2073600, so areas of up to
        // 1036800 pixels are redone in pieces and anything above falls through to the whole
        // conversion.
        if (AreaPixels(areas) * kMostOfPictureDenominator <= all * kMostOfPictureNumerator) {
            if (!ConvertAreas(work, scaler, picture, width, height, encode, areas))
                return false;
            work.kept = true;
            return true;
        }
    }
    if (!ConvertWhole(work, scaler, picture, width, height, encode, scale))
        return false;
    work.kept = true;
    return true;
}
