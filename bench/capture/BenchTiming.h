// SPDX-License-Identifier: GPL-3.0-or-later
// Median wall time of repeated runs, in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

inline double MedianMs(int runs, const std::function<void()>& work) {
    work();  // warm caches and first-touch pages
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Two pieces of work timed in alternation, so a busy machine slows both
// alike: their medians and the median of the per-round ratios first/second.
struct PairedTimes {
    double firstMs = 0;
    double secondMs = 0;
    double ratio = 0;
};

inline PairedTimes TimePair(int runs, const std::function<void()>& first,
                            const std::function<void()>& second) {
    auto once = [](const std::function<void()>& work) {
        auto t0 = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    first();
    second();
    std::vector<double> a, b, r;
    for (int i = 0; i < runs; ++i) {
        a.push_back(once(first));
        b.push_back(once(second));
        r.push_back(a.back() / b.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(a), median(b), median(r)};
}
