// SPDX-License-Identifier: GPL-3.0-or-later
// What one run of a chain gave, and the comparison of this system's chain
// from presenter screens of 1080p, 1440p and 2160p, and from a sway
// presenter, measured in one pass.
#pragma once

#include <map>
#include <string>

#include "StageBreakdown.h"

namespace bench {

struct Figures {
    bool valid = false;
    double p50 = 0, p95 = 0, p99 = 0, min = 0, max = 0;
    double neverShown = 0, torn = 0;
    StageFigures stages;  // this system's chains only
};

// Each larger presenter's row against the 1080p pair ("ours") of the same
// pass: the differences and ratios, the goal (p50 within +2 ms, p95 within
// +4 ms), and with stages every stage's median side by side with its
// difference.
void PrintPresenterSizes(const std::map<std::string, Figures>& best, bool stages);

// Every stage's median of chain name side by side with the 1080p pair's of
// the same pass, and the difference.
void PrintStagesAgainstOurs(const std::map<std::string, Figures>& best, const std::string& name);

// The sway presenters ("sway" at the portal's own pace, "sway-30" under its
// limit of 30 a second) against the 1080p X11 pair of the same pass: the
// differences, ratios and goals at p50 (+3 and +8 ms), and with stages
// every stage's median beside the pair's.
void PrintWaylandPresenters(const std::map<std::string, Figures>& best, bool stages);

}  // namespace bench
