// SPDX-License-Identifier: GPL-3.0-or-later
// One picture from the captured monitor to the encoder's NV12 picture:
// scaled to the encode size where it is larger, then converted. The last
// picture's scaled and NV12 forms are kept, so a picture that changed in a
// few places is redone only there; the result is byte for byte the whole
// picture's.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/ChangedAreas.h"
#include "capture/EncodeSize.h"
#include "capture/FrameConversion.h"

using ScaleFunction = bool (*)(ScalerContext* scaler, const uint8_t* source, int sourceWidth,
                               int sourceHeight, int targetWidth, int targetHeight,
                               std::vector<uint8_t>& out);

// Kept from picture to picture of one session.
struct PictureWork {
    std::vector<uint8_t> scaled;  // the scaled picture, when scaling
    std::vector<uint8_t> nv12;    // the encoder's picture
    ChangedAreas nv12Changes;     // where it differs from the last one (its pixels)
    bool kept = false;            // both hold the last picture
    PixelArea lastCursor;         // where the cursor was drawn into it
    long long redone = 0;         // output pixels the last picture redid
    int64_t scaledAt = 0;         // when its scaling ended (steady clock ns)
};

// The cursor is drawn into the picture: where it is now and where it was in
// the last picture are changes too. Remembers drawn for the next picture.
void AddCursorChange(PictureWork& work, ChangedAreas& changes, const PixelArea& drawn, int width,
                     int height);

// Makes work.nv12 the NV12 form of picture (width x height packed BGRA, the
// cursor drawn in) at the encode size. Only what changes reach is redone
// when the last picture is kept; all of it for a session's first picture,
// when the changes cover most of it, or when scale is given (a test's own
// scaler, which works on whole pictures). work.nv12Changes tells where the
// new picture can differ from the last: whole unless the last was kept and
// the changes are known. False when scaling failed (then nothing is kept).
bool ConvertPicture(PictureWork& work, ScalerContext* scaler, const uint8_t* picture, int width,
                    int height, const EncodeSize& encode, const ChangedAreas& changes,
                    ScaleFunction scale);
