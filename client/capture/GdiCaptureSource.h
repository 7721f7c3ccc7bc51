// SPDX-License-Identifier: GPL-3.0-or-later
// The GDI capture path, for sessions where desktop duplication is refused
// (a remote desktop session, a secure desktop, Wine): the monitor's
// rectangle is copied from the screen's device context, and a change is
// found by comparing with the last picture in tiles.
#pragma once

#include <cstdint>

#include "capture/ChangedAreas.h"

constexpr int kChangeTile = 64;

// Copies the tiles of fresh that differ from last into last (both packed
// BGRA, width x height) and tells whether any did; each such tile is added
// to changes where given. The fourth byte of a pixel is not compared: the
// screen's leaves it undefined.
bool CopyChangedTiles(const uint8_t* fresh, uint8_t* last, int width, int height,
                      ChangedAreas* changes = nullptr);
