// SPDX-License-Identifier: GPL-3.0-or-later
// Where the time of each shown change went: the debug stamps of the
// presenter's capture thread, the viewer's decode thread and its window,
// matched to the changes the benchmark made and saw.
#pragma once

#include <string>

#include "CounterScreen.h"

namespace bench {

// Prints the median and p95 of each stage over the changes that could be
// followed through both logs. Returns the sum of the medians of the stages
// on the wire (send, relay, receive), or a negative value without stamps.
double PrintStageBreakdown(const ChangeResult& changes, const std::string& presenterLog,
                           const std::string& viewerLog);

}  // namespace bench
