// SPDX-License-Identifier: GPL-3.0-or-later
// The byte buffer a received payload lives in.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Leaves new elements uninitialised: a payload buffer is filled by the
// receive straight away, and zeroing it first would cost a full extra pass
// over every relayed byte.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PayloadBytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;
