// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/ImagePool.h"

namespace {

// The display frame, a paint in progress and the picture being decoded:
// more than that are never in use at once.
constexpr size_t kKeptImages = 3;

}  // namespace

BgraImage TakePoolImage(const std::shared_ptr<ImagePool>& pool, size_t bytes) {
    std::unique_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        while (!pool->free.empty() && buffer == nullptr) {
            buffer = std::move(pool->free.back());
            pool->free.pop_back();
            if (buffer->size() != bytes)
                buffer.reset();  // from a stream of another size
        }
    }
    if (buffer == nullptr)
        buffer = std::make_unique<std::vector<uint8_t>>(bytes);
    // The holder owns the pool too, so an image may outlive its decoder.
    return BgraImage(buffer.release(), [pool](std::vector<uint8_t>* image) {
        std::unique_ptr<std::vector<uint8_t>> owned(image);
        std::lock_guard<std::mutex> lock(pool->mutex);
        if (pool->free.size() < kKeptImages)
            pool->free.push_back(std::move(owned));
    });
}
