// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChainFigures.h"

#include <cstdio>
#include <vector>

namespace bench {

namespace {

// Prints how the chains of one pass compare with the reference chain "ours". Each public function
// looks up the reference and the chains to set against it, and prints nothing if the reference or
// all the others are absent or not valid. Rows hold differences, ratios and a verdict on the goal;
// the table of stages comes from PrintStages, which all three share.
constexpr double kP50Margin = 2, kP95Margin = 4;  // ms over the 1080p pair

// Those of the named chains measured in this pass, in that order.
std::vector<std::pair<std::string, const Figures*>> Measured(
    const std::map<std::string, Figures>& best, const std::vector<const char*>& names) {
    // The pointers lead into best, so they hold only as long as the caller's map keeps those
    // entries.
    std::vector<std::pair<std::string, const Figures*>> found;
    for (const char* name : names) {
        auto it = best.find(name);
        if (it != best.end() && it->second.valid)
            found.emplace_back(name, &it->second);
    }
    return found;
}

void PrintStages(const Figures& reference,
                 const std::vector<std::pair<std::string, const Figures*>>& larger) {
    const StageFigures& base = reference.stages;
    // Stages are matched by index alone, so one chain with another number of stages drops the
    // whole table, not just its own column.
    for (const auto& [name, f] : larger)
        if (f->stages.names.size() != base.names.size())
            return;
    if (base.names.empty())
        return;
    std::printf("  stage p50 (p95) ms, 1080p");
    // The prefix "ours-" is skipped, so "ours-1440p" heads its column as "1440p" while "sway"
    // stays whole.
    for (const auto& [name, f] : larger)
        std::printf(" | %s and - 1080p", name.c_str() + (name.rfind("ours-", 0) == 0 ? 5 : 0));
    std::printf("\n");
    for (size_t s = 0; s < base.names.size(); ++s) {
        std::printf("    %-38s %5.2f (%5.2f)", base.names[s], base.p50[s], base.p95[s]);
        for (const auto& [name, f] : larger)
            std::printf(" | %5.2f (%5.2f) %+6.2f", f->stages.p50[s], f->stages.p95[s],
                        f->stages.p50[s] - base.p50[s]);
        std::printf("\n");
    }
}

}  // namespace

void PrintPresenterSizes(const std::map<std::string, Figures>& best, bool stages) {
    auto reference = best.find("ours");
    const auto larger = Measured(best, {"ours-1440p", "ours-2160p"});
    if (reference == best.end() || !reference->second.valid || larger.empty())
        return;
    const Figures& a = reference->second;
    std::printf("  presenter sizes against the 1080p pair (p50 %.1f, p95 %.1f, p99 %.1f ms):\n",
                a.p50, a.p95, a.p99);
    for (const auto& [name, f] : larger) {
        // Both differences have to fit: +1.5 ms at p50 with +4.5 ms at p95 is NOT met. The
        // unrounded values decide, so +2.04 ms at p50 prints as +2.0 and still misses.
        const bool met = f->p50 - a.p50 <= kP50Margin && f->p95 - a.p95 <= kP95Margin;
        std::printf(
            "  %-10s - 1080p p50 %+.1f  p95 %+.1f  p99 %+.1f ms | / 1080p p50 %.2f  p95 %.2f | "
            "never shown %.1f vs %.1f %% | goal p50 +%.0f, p95 +%.0f ms: %s\n",
            name.c_str(), f->p50 - a.p50, f->p95 - a.p95, f->p99 - a.p99, f->p50 / a.p50,
            f->p95 / a.p95, f->neverShown, a.neverShown, kP50Margin, kP95Margin,
            met ? "met" : "NOT met");
    }
    if (stages)
        PrintStages(a, larger);
}

void PrintStagesAgainstOurs(const std::map<std::string, Figures>& best, const std::string& name) {
    auto reference = best.find("ours"), other = best.find(name);
    if (reference != best.end() && other != best.end() && reference->second.valid &&
        other->second.valid)
        PrintStages(reference->second, {{name, &other->second}});
}

void PrintWaylandPresenters(const std::map<std::string, Figures>& best, bool stages) {
    auto reference = best.find("ours");
    const auto sway = Measured(best, {"sway", "sway-30"});
    if (reference == best.end() || !reference->second.valid || sway.empty())
        return;
    const Figures& a = reference->second;
    std::printf("  sway presenters against the 1080p X11 pair (p50 %.1f, p95 %.1f, p99 %.1f ms):\n",
                a.p50, a.p95, a.p99);
    for (const auto& [name, f] : sway) {
        // Only p50 decides here; p95 and p99 are printed without a goal. Measured passes just
        // these two names, so 8 goes to "sway-30".
        const double goal = name == "sway" ? 3 : 8;
        std::printf(
            "  %-10s - 1080p p50 %+.1f  p95 %+.1f  p99 %+.1f ms | / 1080p p50 %.2f  p95 %.2f | "
            "never shown %.1f vs %.1f %% | goal p50 +%.0f ms: %s\n",
            name.c_str(), f->p50 - a.p50, f->p95 - a.p95, f->p99 - a.p99, f->p50 / a.p50,
            f->p95 / a.p95, f->neverShown, a.neverShown, goal,
            f->p50 - a.p50 <= goal ? "met" : "NOT met");
    }
    if (stages)
        PrintStages(a, sway);
}

}  // namespace bench
