// SPDX-License-Identifier: GPL-3.0-or-later
// Collects console lines and offers a clock the test moves by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/ConsoleLog.h"
#include "relay/RelayHub.h"

struct ConsoleCapture {
    std::mutex mutex;
    std::vector<std::string> lines;

    ConsoleCapture() {
        SetConsoleLogSinkForTesting([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(text);
        });
    }
    ~ConsoleCapture() { SetConsoleLogSinkForTesting({}); }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    // How many lines equal text.
    int CountOf(const std::string& text) {
        int count = 0;
        for (const auto& line : Lines())
            count += line == text;
        return count;
    }

    // Waits for a line equal to text; false after the deadline.
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& line : Lines()) {
                if (line == text)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// A hand-moved monotonic clock for the keyframe request limit.
struct ManualClock {
    std::atomic<int64_t> now{10'000'000'000};  // 10 s after "boot"
    void Install(RelayHub& hub) {
        hub.clock = [this] { return now.load(); };
    }
    void AdvanceMs(int64_t ms) { now += ms * 1'000'000; }
};
