// SPDX-License-Identifier: GPL-3.0-or-later
// Picture buffers for the viewer, used over and over: an 8 MB image is not
// allocated and zero-filled for every decoded picture. An image goes back
// to its pool when its last holder (the display frame, a paint) lets go, so
// a buffer handed out is never one that somebody still reads.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/NV12toBGRA.h"

struct ImagePool {
    std::mutex mutex;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> free;
};

// An image of bytes bytes (contents undefined), from the pool when it has one
// of that size; it returns to the pool when released.
BgraImage TakePoolImage(const std::shared_ptr<ImagePool>& pool, size_t bytes);
