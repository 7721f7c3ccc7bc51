// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/MemoryRelease.h"

#include <cstdlib>  // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Payload buffers above this size get mappings of their own, which go back
// to the system the moment they are freed. glibc would otherwise raise the
// threshold after every large free (up to 32 MiB) and keep later payloads in
// its heaps, where freed memory mostly stays resident.
constexpr int kOwnMappingBytes = 128 * 1024;
// Free memory at the top of a heap beyond this goes back at once.
constexpr int kTrimBytes = 1024 * 1024;
// Every receiver thread would otherwise get a heap of its own (up to eight
// per core), each keeping its free memory; a few shared heaps keep little.
constexpr int kHeaps = 4;

}  // namespace

#if defined(__GLIBC__)
void ReturnFreedMemoryToSystem() {
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    ::mallopt(M_TRIM_THRESHOLD, kTrimBytes);
    ::mallopt(M_ARENA_MAX, kHeaps);
}
#else
// Other C libraries (the Windows heap) give large blocks mappings of their
// own already.
void ReturnFreedMemoryToSystem() {}
#endif
