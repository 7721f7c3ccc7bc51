// SPDX-License-Identifier: GPL-3.0-or-later
// Owning handles for the COM objects and task-memory blocks of the Media
// Foundation layer: each releases what it holds when it goes, so every early
// return of a setup step gives back what that step obtained.
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include <utility>

// One counted reference to a COM interface.
template <typename T>
struct ComRef {
    T* p = nullptr;

    ComRef() = default;
    // Takes over a reference the caller already holds.
    explicit ComRef(T* owned) : p(owned) {}
    ComRef(const ComRef& other) : p(other.p) {
        if (p != nullptr)
            p->AddRef();
    }
    ComRef(ComRef&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(p, other.p);
        return *this;
    }
    ~ComRef() { Reset(); }

    void Reset() {
        if (p != nullptr)
            std::exchange(p, nullptr)->Release();
    }
    // For an out parameter: what was held is released first.
    T** Out() {
        Reset();
        return &p;
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// A block the platform allocated with CoTaskMemAlloc.
template <typename T>
struct TaskMemory {
    T* p = nullptr;

    TaskMemory() = default;
    TaskMemory(const TaskMemory&) = delete;
    TaskMemory& operator=(const TaskMemory&) = delete;
    ~TaskMemory() { CoTaskMemFree(p); }
    T** Out() { return &p; }
};
