// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/MediaTransform.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Holds the parts of the transform layer that do not depend on a codec: typed attribute lookup,
// buffers, samples and the choice between platform and test enumeration. A buffer's memory comes
// from TakeBlock and returns through GiveBlock when the last reference to its storage goes, which
// lets large blocks be reused. One mutex guards the test override and another the block pool;
// buffers and samples have no lock of their own.
std::mutex enumeratorMutex;
TransformEnumerator enumeratorOverride;

// The C runtime of Windows has no aligned_alloc; its aligned blocks need a
// free of their own.
void* AlignedAlloc(size_t align, size_t size) {
#ifdef _WIN32
    return _aligned_malloc(size, align);
#else
    // The standard function takes the alignment first, the Windows one the size. It also expects a
    // size that is a multiple of the alignment, which CreateAlignedMemoryBuffer ensures by
    // rounding.
    return std::aligned_alloc(align, size);
#endif
}

void AlignedFree(void* memory) {
#ifdef _WIN32
    _aligned_free(memory);
#else
    std::free(memory);
#endif
}

// Freed picture-sized blocks are kept for the next buffer of the same size:
// otherwise every picture's buffer would come as fresh pages from the kernel.
// Small buffers (access units) vary in size and go back to malloc at once.
struct FreeBlock {
    void* memory;
    size_t size;
    size_t align;
};
// 1048576 bytes, compared with the rounded block size; a 1920x1080 NV12 picture of 3110400 bytes
// qualifies.
constexpr size_t kPooledSize = 1u << 20;  // smallest block worth keeping
constexpr size_t kPoolBlocks = 6;         // the oldest goes when full
// Declared before the pool so that it is destroyed after it: the pool's destructor locks it.
std::mutex poolMutex;
struct BlockPool : std::vector<FreeBlock> {
    bool open = true;  // a buffer released during exit is freed at once
    ~BlockPool() {
        std::lock_guard<std::mutex> lock(poolMutex);
        for (const FreeBlock& block : *this)
            AlignedFree(block.memory);
        clear();
        open = false;
    }
} pool;

// Reuses a block only if size and alignment both match exactly. A reused block still holds its old
// bytes, so callers must not expect zeros.
void* TakeBlock(size_t size, size_t align) {
    if (size >= kPooledSize) {
        std::lock_guard<std::mutex> lock(poolMutex);
        for (size_t i = 0; i < pool.size(); ++i) {
            if (pool[i].size == size && pool[i].align == align) {
                void* memory = pool[i].memory;
                pool.erase(pool.begin() + static_cast<ptrdiff_t>(i));
                return memory;
            }
        }
    }
    return AlignedAlloc(align, size);
}

// Size and align must be the values given to TakeBlock, because they are the key under which the
// block is found again.
void GiveBlock(void* memory, size_t size, size_t align) {
    if (size < kPooledSize) {
        AlignedFree(memory);
        return;
    }
    // The evicted block is freed after the lock is dropped, to keep the locked section short. With
    // six blocks held, a seventh is appended and the front one, the oldest, goes.
    void* evicted = nullptr;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        if (!pool.open) {
            AlignedFree(memory);
            return;
        }
        pool.push_back(FreeBlock{memory, size, align});
        if (pool.size() > kPoolBlocks) {
            evicted = pool.front().memory;
            pool.erase(pool.begin());
        }
    }
    if (evicted != nullptr)
        AlignedFree(evicted);
}

// On failure value is left untouched, so a caller's default survives. On success it is a copy,
// blobs included.
template <typename T>
MediaResult GetValue(const MediaAttributes& attributes, MediaKey key, T& value) {
    auto it = attributes.values.find(key);
    if (it == attributes.values.end())
        return kMediaNotFound;
    const T* held = std::get_if<T>(&it->second);
    if (held == nullptr)
        return kMediaInvalidArgument;
    value = *held;
    return kMediaOk;
}

}  // namespace

MediaResult MediaAttributes::GetUInt32(MediaKey key, uint32_t& value) const {
    return GetValue(*this, key, value);
}
MediaResult MediaAttributes::GetUInt64(MediaKey key, uint64_t& value) const {
    return GetValue(*this, key, value);
}
MediaResult MediaAttributes::GetGuid(MediaKey key, MediaGuid& value) const {
    return GetValue(*this, key, value);
}
MediaResult MediaAttributes::GetBlob(MediaKey key, std::vector<uint8_t>& value) const {
    return GetValue(*this, key, value);
}

MediaTypePtr CreateMediaType() {
    return std::make_shared<MediaType>();
}

// An empty buffer locks successfully with null bytes, so callers need to check the pointer or
// length. Null data with a nonzero maxLength fails. The flag is not a count: one Unlock clears it.
MediaResult MediaBuffer::Lock(uint8_t*& bytes, uint32_t& max, uint32_t& current) {
    if (data == nullptr && maxLength != 0)
        return kMediaFail;
    locked = true;
    bytes = data;
    max = maxLength;
    current = currentLength;
    return kMediaOk;
}

MediaResult MediaBuffer::Unlock() {
    locked = false;
    return kMediaOk;
}

MediaResult MediaBuffer::SetCurrentLength(uint32_t length) {
    if (length > maxLength)
        return kMediaInvalidArgument;
    currentLength = length;
    return kMediaOk;
}

MediaResult CreateAlignedMemoryBuffer(uint32_t maxLength, uint32_t alignment,
                                      MediaBufferPtr& buffer) {
    // Turns the mask into an alignment, 15 into 16. A result that is no power of two or is smaller
    // than a pointer becomes 64.
    size_t align = static_cast<size_t>(alignment) + 1;
    if ((align & (align - 1)) != 0 || align < sizeof(void*))
        align = 64;
    // For maxLength 100 and alignment 16, wanted is 164 and rounded 176, which leaves 76 bytes of
    // padding.
    size_t wanted = static_cast<size_t>(maxLength) + kMediaBufferPadding;
    size_t rounded = (wanted + align - 1) / align * align;
    void* memory = TakeBlock(rounded, align);
    if (memory == nullptr)
        return kMediaOutOfMemory;
    // Only the tail is cleared, on reused blocks too; the first maxLength bytes are undefined
    // until written.
    std::memset(static_cast<uint8_t*>(memory) + maxLength, 0, rounded - maxLength);
    auto made = std::make_shared<MediaBuffer>();
    made->data = static_cast<uint8_t*>(memory);
    made->maxLength = maxLength;
    made->padding = static_cast<uint32_t>(rounded - maxLength);
    // The deleter keeps the rounded size, not maxLength, so the block returns to the pool under
    // the size it was taken with.
    made->storage = std::shared_ptr<void>(
        memory, [rounded, align](void* block) { GiveBlock(block, rounded, align); });
    buffer = std::move(made);
    return kMediaOk;
}

MediaResult CreateMemoryBuffer(uint32_t maxLength, MediaBufferPtr& buffer) {
    return CreateAlignedMemoryBuffer(maxLength, 15, buffer);
}

// The whole length counts as filled at once, unlike a created buffer. Padding stays 0, so readers
// may not look past the end.
MediaBufferPtr WrapMemory(uint8_t* data, uint32_t length, std::shared_ptr<void> storage) {
    auto buffer = std::make_shared<MediaBuffer>();
    buffer->data = data;
    buffer->maxLength = length;
    buffer->currentLength = length;
    buffer->storage = std::move(storage);
    return buffer;
}

MediaResult MediaSample::AddBuffer(MediaBufferPtr buffer) {
    // Refusing null here lets ConvertToContiguousBuffer dereference each part unchecked.
    if (buffer == nullptr)
        return kMediaInvalidArgument;
    buffers.push_back(std::move(buffer));
    return kMediaOk;
}

MediaResult MediaSample::ConvertToContiguousBuffer(MediaBufferPtr& buffer) {
    if (buffers.empty())
        return kMediaFail;
    // A single buffer is handed out itself, not copied, so writes through it change the sample.
    if (buffers.size() == 1) {
        buffer = buffers.front();
        return kMediaOk;
    }
    // Summed in 64 bits, so that many parts cannot wrap the total and yield a block too small for
    // the copies.
    uint64_t total = 0;
    for (const MediaBufferPtr& part : buffers)
        total += part->currentLength;
    if (total > UINT32_MAX)
        return kMediaOutOfMemory;
    MediaBufferPtr joined;
    MediaResult result = CreateMemoryBuffer(static_cast<uint32_t>(total), joined);
    if (MediaFailed(result))
        return result;
    uint32_t offset = 0;
    for (const MediaBufferPtr& part : buffers) {
        // An empty part may have null data, which memcpy must not be given.
        if (part->currentLength != 0)
            std::memcpy(joined->data + offset, part->data, part->currentLength);
        offset += part->currentLength;
    }
    joined->currentLength = offset;
    // The joined buffer replaces the parts, so a later call returns it without copying again.
    buffers.assign(1, joined);
    buffer = std::move(joined);
    return kMediaOk;
}

MediaResult CreateSample(MediaSamplePtr& sample) {
    sample = std::make_shared<MediaSample>();
    return kMediaOk;
}

MediaResult TransformActivation::ActivateObject(MediaTransformPtr& transform) const {
    // Cleared first, so a missing activate function leaves the caller with null and not an older
    // transform.
    transform = nullptr;
    if (!activate)
        return kMediaFail;
    return activate(transform);
}

MediaResult EnumTransforms(TransformCategory category, ActivationList& activations) {
    activations.clear();
    TransformEnumerator enumerator;
    {
        // The function is copied under the lock but called outside it, so an enumerator may itself
        // install another without deadlock.
        std::lock_guard<std::mutex> lock(enumeratorMutex);
        enumerator = enumeratorOverride;
    }
    if (enumerator)
        return enumerator(category, activations);
    return EnumPlatformTransforms(category, activations);
}

void SetTransformEnumeratorForTesting(TransformEnumerator enumerator) {
    // An enumeration already under way goes on with the copy it took; later ones see the change.
    std::lock_guard<std::mutex> lock(enumeratorMutex);
    enumeratorOverride = std::move(enumerator);
}
