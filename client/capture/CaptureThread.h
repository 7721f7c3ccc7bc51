// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/PictureWork.h"

// Streams the selected monitor while this client presents.
void CaptureThread();

// Tests only, set while no capture thread runs: the source each session
// opens (null restores the X display's) and the scaler the thread calls
// (null restores ScaleBGRA).
void SetCaptureSourceFactoryForTesting(CaptureSourceFactory factory);
void SetScaleFunctionForTesting(ScaleFunction scale);
// Benchmarks only: from the next picture on, every picture is scaled and
// converted whole, whatever the source says changed, to compare with.
void SetWholePicturesForTesting(bool whole);
