#include "relay/ConsoleLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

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

bool syslogOpened = false;  // writer thread only

void WriteToTerminal(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// syslog has no notion of a blank line, so empty lines are left out.
void WriteToSyslog(const std::string& text) {
    if (!syslogOpened) {
        openlog("Server", LOG_NDELAY, LOG_USER);
        syslogOpened = true;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            std::string line = text.substr(start, end - start);
            syslog(LOG_INFO, "%s", line.c_str());
        }
        start = end + 1;
    }
}

void Write(const std::string& text) {
    if (::isatty(STDOUT_FILENO)) {
        WriteToTerminal(text);
    } else {
        WriteToSyslog(text);
    }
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
            Write(text);
        if (dropped != 0)
            Write(DroppedLinesText(dropped));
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
