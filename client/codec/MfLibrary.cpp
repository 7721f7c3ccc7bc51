// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/MfLibrary.h"

#include <windows.h>

#include "codec/MediaTransform.h"

namespace {

// Resolves the platform's functions at run time and forwards calls to them through pointers. The
// first call into the namespace loads the library and fills one table, which later calls share. A
// table with a single gap counts as missing altogether, so each wrapper asks Loaded() before it
// uses a pointer. The wrappers leave their out parameters untouched when they return
// kMediaPlatformMissing.
struct Entries {
    decltype(&::MFStartup) startup = nullptr;
    decltype(&::MFShutdown) shutdown = nullptr;
    decltype(&::MFCreateMediaType) createMediaType = nullptr;
    decltype(&::MFCreateSample) createSample = nullptr;
    decltype(&::MFCreateMemoryBuffer) createMemoryBuffer = nullptr;
    decltype(&::MFTEnumEx) enumEx = nullptr;
    bool all = false;
};

template <typename F>
bool Find(HMODULE module, const char* name, F& entry) {
    entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return entry != nullptr;
}

Entries LoadEntries() {
    Entries e;
    // Only the system's own copy: the program's folder is one users write to.
    HMODULE module = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return e;
    // The library stays loaded for the life of the process.
    e.all = Find(module, "MFStartup", e.startup) && Find(module, "MFShutdown", e.shutdown) &&
            Find(module, "MFCreateMediaType", e.createMediaType) &&
            Find(module, "MFCreateSample", e.createSample) &&
            Find(module, "MFCreateMemoryBuffer", e.createMemoryBuffer) &&
            Find(module, "MFTEnumEx", e.enumEx);
    // The chain of && stops at the first name not found: the entries after it stay null and all
    // stays false.
    return e;
}

const Entries& Library() {
    // Initialised once, even if several threads arrive together. A failed load is remembered too,
    // so a library installed later is noticed only after the program restarts.
    static const Entries entries = LoadEntries();
    return entries;
}

}  // namespace

namespace mfplat {

bool Loaded() {
    return Library().all;
}

HRESULT Startup() {
    return Loaded() ? Library().startup(MF_VERSION, MFSTARTUP_FULL) : kMediaPlatformMissing;
}

void Shutdown() {
    // Without the library Startup has failed, so there is nothing to end.
    if (Loaded())
        Library().shutdown();
}

HRESULT CreateMediaType(IMFMediaType** type) {
    return Loaded() ? Library().createMediaType(type) : kMediaPlatformMissing;
}

HRESULT CreateSample(IMFSample** sample) {
    return Loaded() ? Library().createSample(sample) : kMediaPlatformMissing;
}

HRESULT CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    return Loaded() ? Library().createMemoryBuffer(maxLength, buffer) : kMediaPlatformMissing;
}

HRESULT EnumTransforms(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input,
                       const MFT_REGISTER_TYPE_INFO* output, IMFActivate*** activations,
                       UINT32* count) {
    if (!Loaded())
        return kMediaPlatformMissing;
    return Library().enumEx(category, flags, input, output, activations, count);
}

}  // namespace mfplat
