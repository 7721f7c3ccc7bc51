// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop duplication of one output (DXGI 1.1), made by
// MakeDxgiCaptureSource.
#pragma once

#include <cstdint>

#include "capture/CaptureSource.h"

// The result of a failed opening step, with that step's log line as its
// reason: Connect "CreateDXGIFactory1 failed", Screen "EnumAdapters1 failed",
// Monitor "EnumOutputs failed", ReadPath "IDXGIOutput1 not available",
// ChangeTracking "D3D11CreateDevice failed hr=0x%08X", Duplicate
// "DuplicateOutput failed hr=0x%08X".
OpenResult DxgiOpenFailure(OpenStep step, uint32_t hr = 0);
