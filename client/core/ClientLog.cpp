// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClientLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "core/KernelServices.h"

namespace {

constexpr int kMaxMessages = 3000;
constexpr size_t kMessageBuffer = 600;  // at most 599 bytes of text remain

std::mutex logMutex;
int messageCount = 0;

// LogOnChange's last message per key; its own mutex, never held together
// with the log mutex.
std::mutex standingMutex;
std::map<std::string, std::string> standingFaults;

// One time-stamped line appended to the file; the caller holds the log mutex.
void WriteLogLine(const char* message) {
    tm local{};
    int milliseconds = 0;
    LocalTimeNow(local, milliseconds);
    AppendLogLine(ClientLogPath(), FormatLogLine(local, milliseconds, message));
}

}  // namespace

std::string FormatLogLine(const tm& local, int milliseconds, const char* message) {
    char line[kMessageBuffer + 32];
    int n = std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d  %s\n", local.tm_hour,
                          local.tm_min, local.tm_sec, milliseconds, message);
    return n > 0 ? std::string(line, std::min(static_cast<size_t>(n), sizeof(line) - 1))
                 : std::string();
}

std::string ClientLogPath() {
    return ClientLogFolder() + "VantrelClient.log";
}

void LogPrintf(const char* format, ...) {
    std::lock_guard<std::mutex> lock(logMutex);
    // Counting stops at the cap, so a fault that logs in a loop for days can
    // never overflow the counter.
    if (messageCount >= kMaxMessages)
        return;
    ++messageCount;
    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    WriteLogLine(message);
    WriteDebugCopy(message);
}

void LogOnChange(const std::string& key, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(standingMutex);
        std::string& last = standingFaults[key];
        if (last == message)
            return;
        last = message;
    }
    LogPrintf("%s", message.c_str());
}

void LogFaultGone(const std::string& key) {
    std::lock_guard<std::mutex> lock(standingMutex);
    standingFaults.erase(key);
}

namespace {

std::atomic<bool>& DebugLines() {
    static std::atomic<bool> enabled = [] {
        const char* value = std::getenv("VANTREL_LOG_DEBUG");
        return value != nullptr && std::string(value) == "1";
    }();
    return enabled;
}

}  // namespace

bool LogDebugEnabled() {
    return DebugLines().load(std::memory_order_relaxed);
}

void EnableLogDebugForTesting() {
    DebugLines() = true;
}

void LogDebug(const char* format, ...) {
    if (!LogDebugEnabled())
        return;
    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(logMutex);
    WriteLogLine(message);
}

// steady_clock is CLOCK_MONOTONIC on Linux and the performance counter on
// Windows, both shared by every process of the machine.
int64_t MonotonicNs() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

void ResetLogForTesting() {
    {
        std::lock_guard<std::mutex> lock(logMutex);
        messageCount = 0;
    }
    std::lock_guard<std::mutex> lock(standingMutex);
    standingFaults.clear();
}
