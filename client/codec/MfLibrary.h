// SPDX-License-Identifier: GPL-3.0-or-later
// Media Foundation's entry points, looked up in mfplat.dll when first
// called rather than imported when the program loads: a system without it
// (a Windows N edition without the Media Feature Pack) still starts the
// program, and every call here then fails with kMediaPlatformMissing.
#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

namespace mfplat {

// Whether mfplat.dll and every entry point below were found.
bool Loaded();

HRESULT Startup();
void Shutdown();
HRESULT CreateMediaType(IMFMediaType** type);
HRESULT CreateSample(IMFSample** sample);
HRESULT CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
HRESULT EnumTransforms(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* input,
                       const MFT_REGISTER_TYPE_INFO* output, IMFActivate*** activations,
                       UINT32* count);

}  // namespace mfplat
