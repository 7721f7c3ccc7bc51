// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of one picture converted by the calling thread and a helper
// thread together, for the two conversions on a picture's road (BGRA to
// NV12 on the presenter, the decoded picture to BGRA on a viewer). The rows
// go in chunks to whichever thread is free, so a helper that is slow to
// wake on a busy machine costs at most one chunk; the caller never waits
// for it to start.
#pragma once

#include <functional>

// Runs work(first, last) over [0, rows) in chunks whose bounds are
// multiples of step, some on the calling thread's helper (made at its first
// use, ended with the calling thread), and returns when all are done.
// Pictures smaller than minRows rows are converted on the caller alone.
void SplitRows(int rows, int step, int minRows, const std::function<void(int, int)>& work);
