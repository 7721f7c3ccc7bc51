// SPDX-License-Identifier: GPL-3.0-or-later
// Where a picture differs from the one before it, as a source knows it, and
// what the capture thread must redo of the encoder's picture for it: the
// changed areas grown to whole output pixels of the scaler and to whole
// 2 x 2 blocks of NV12.
#pragma once

#include <vector>

#include "capture/CursorOverlay.h"
#include "capture/EncodeSize.h"

// ChangedAreas (core/PixelArea.h) are here in the monitor's pixels; whole
// when the source cannot tell.

// The part of an area inside a width x height picture (empty when none).
PixelArea CutToPicture(PixelArea area, int width, int height);

// No change yet, to be added to.
ChangedAreas NoChange();
// Adds an area, cut to the width x height picture; one outside it, or empty,
// adds nothing.
void AddChangedArea(ChangedAreas& changes, PixelArea area, int width, int height);
// Adds every change of another picture, e.g. one taken since the last was
// converted.
void AddChanges(ChangedAreas& changes, const ChangedAreas& more, int width, int height);

// The areas of the encoder's picture whose bytes the changed areas of a
// sourceWidth x sourceHeight picture reach (through the scaler where
// encode.scaling, else the picture's top left part), each grown to even
// rows and columns, overlapping ones joined.
std::vector<PixelArea> OutputAreas(const ChangedAreas& changes, int sourceWidth, int sourceHeight,
                                   const EncodeSize& encode);

// The number of pixels the areas cover, counting overlaps once per area.
long long AreaPixels(const std::vector<PixelArea>& areas);
