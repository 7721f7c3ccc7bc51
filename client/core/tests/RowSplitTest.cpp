// SPDX-License-Identifier: GPL-3.0-or-later
// Rows shared between a caller and its helper thread: every row exactly
// once, chunk bounds on the step, and the call returns only when all are
// done, from several calling threads at once and over many pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/RowSplit.h"

namespace {

void ExpectEachRowOnce(int rows, int step, int minRows) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(rows));
    std::atomic<bool> badBounds{false};
    SplitRows(rows, step, minRows, [&](int first, int last) {
        if (first % step != 0 || (last % step != 0 && last != rows) || first >= last)
            badBounds = true;
        for (int r = first; r < last; ++r)
            ++seen[static_cast<size_t>(r)];
    });
    // Everything is done by the time SplitRows returns.
    for (int r = 0; r < rows; ++r)
        ASSERT_EQ(seen[static_cast<size_t>(r)].load(), 1) << "row " << r << " of " << rows;
    EXPECT_FALSE(badBounds) << rows << " rows, step " << step;
}

TEST(RowSplit, EveryRowOnceForEveryShape) {
    const int shapes[][3] = {{1080, 2, 256}, {1081, 2, 256}, {9, 2, 0}, {3, 2, 0},
                             {255, 2, 256},  {1, 2, 0},      {0, 2, 0}, {100, 1, 0}};
    for (const auto& s : shapes)
        ExpectEachRowOnce(s[0], s[1], s[2]);
}

TEST(RowSplit, ManyPicturesFromSeveralThreads) {
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([t] {
            for (int i = 0; i < 300; ++i)
                ExpectEachRowOnce(64 + 2 * ((i + t) % 40), 2, 0);
        });
    }
    for (std::thread& caller : callers)
        caller.join();
}

}  // namespace
