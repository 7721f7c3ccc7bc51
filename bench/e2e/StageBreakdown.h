// SPDX-License-Identifier: GPL-3.0-or-later
// Where the time of each shown change went: the debug stamps of the
// presenter's capture thread, the viewer's decode thread and its window,
// matched to the changes the benchmark made and saw.
#pragma once

#include <string>
#include <vector>

#include "CounterScreen.h"

namespace bench {

// The median and p95 of each stage, in the order of names (empty without
// stamps), and the sum of the medians of the stages on the wire (send,
// relay, receive), negative without stamps.
struct StageFigures {
    std::vector<const char*> names;
    std::vector<double> p50, p95;
    double wire = -1;
};

// Prints the median and p95 of each stage over the changes that could be
// followed through both logs, and returns them.
StageFigures PrintStageBreakdown(const ChangeResult& changes, const std::string& presenterLog,
                                 const std::string& viewerLog);

}  // namespace bench
