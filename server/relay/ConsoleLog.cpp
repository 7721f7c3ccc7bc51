// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ConsoleLog.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "relay/ConsoleOutput.h"

namespace {

// Lines waiting for the terminal; more than this are dropped and counted.
constexpr size_t kQueuedLineLimit = 1000;

// The lines on their way to the terminal. Callers only queue; one writer
// thread does the writes, so a terminal that stops taking output (Ctrl-S, a
// pty nobody reads) stops only that thread.
struct ConsoleQueue {
    std::mutex mutex;  // guards everything below
    std::condition_variable wakeup;
    std::condition_variable drained;
    std::deque<std::string> lines;
    uint64_t dropped = 0;
    bool writing = false;
    bool writerStarted = false;
    std::function<void(const std::string&)> testSink;
};

ConsoleQueue& Queue() {
    // Never destroyed: the detached writer may still run while the process exits.
    static auto* queue = new ConsoleQueue;
    return *queue;
}

// The dropped lines came after every line of the batch they were counted
// with and before any line queued later, so the count follows the batch.
void WriterThread() {
    ConsoleQueue& queue = Queue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        queue.wakeup.wait(lock, [&] { return !queue.lines.empty() || queue.dropped != 0; });
        std::deque<std::string> batch;
        batch.swap(queue.lines);
        uint64_t dropped = queue.dropped;
        queue.dropped = 0;
        queue.writing = true;
        lock.unlock();
        for (const auto& text : batch)
            WriteConsoleText(text);
        if (dropped != 0)
            WriteConsoleText(DroppedLinesText(dropped));
        lock.lock();
        queue.writing = false;
        queue.drained.notify_all();
    }
}

// Caller holds the queue mutex. False when no thread can be started.
bool StartWriter(ConsoleQueue& queue) {
    if (queue.writerStarted)
        return true;
    try {
        std::thread(WriterThread).detach();
    } catch (const std::system_error&) {
        return false;
    }
    queue.writerStarted = true;
    return true;
}

}  // namespace

std::string DroppedLinesText(uint64_t count) {
    return "[알림] 콘솔 출력이 멈춘 동안 " + std::to_string(count) + "줄을 버렸습니다\n";
}

void ConsoleLog(const std::string& text) {
    ConsoleQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.testSink) {
        queue.testSink(text);
        return;
    }
    if (!StartWriter(queue) || queue.lines.size() >= kQueuedLineLimit) {
        ++queue.dropped;
        return;
    }
    queue.lines.push_back(text);
    queue.wakeup.notify_one();
}

bool FlushConsoleLog(std::chrono::milliseconds timeout) {
    ConsoleQueue& queue = Queue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    return queue.drained.wait_for(lock, timeout, [&] {
        return !queue.writerStarted ||
               (queue.lines.empty() && queue.dropped == 0 && !queue.writing);
    });
}

void SetConsoleLogSinkForTesting(std::function<void(const std::string&)> sink) {
    ConsoleQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.testSink = std::move(sink);
}
