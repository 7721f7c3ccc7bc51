// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RowSplit.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Splits a range of rows into chunks that the calling thread and one helper thread claim from a
// shared atomic counter, so the faster of the two takes more. SplitRows publishes the job under
// the mutex, wakes the helper, drains chunks itself, then withdraws the job and waits for the
// helper to leave its last chunk.
constexpr int kChunks = 8;

struct RowHelper {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::thread thread;
    const std::function<void(int, int)>* job = nullptr;  // null once the caller has taken all
    int rows = 0;
    int chunkRows = 0;
    int chunks = 0;
    std::atomic<int> next{0};
    unsigned long round = 0;
    bool busy = false;  // the helper is in a chunk of this round
    bool stop = false;

    ~RowHelper() {
        if (!thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }

    // Claims chunks until none is left.
    void Drain(const std::function<void(int, int)>& work) {
        for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1))
            work(c * chunkRows, std::min(rows, (c + 1) * chunkRows));
    }

    void Run() {
        unsigned long seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Comparing rounds keeps a wake-up sent before this wait from being lost.
            wake.wait(lock, [&] { return stop || round != seen; });
            if (stop)
                return;
            seen = round;
            const std::function<void(int, int)>* work = job;
            if (work == nullptr)
                continue;  // woke too late: the caller did it all
            busy = true;
            lock.unlock();
            Drain(*work);
            lock.lock();
            busy = false;
            finished.notify_all();
        }
    }
};

}  // namespace

void SplitRows(int rows, int step, int minRows, const std::function<void(int, int)>& work) {
    if (rows <= 0)
        return;
    if (rows < minRows || rows < 2 * step) {
        work(0, rows);
        return;
    }
    thread_local RowHelper helper;
    // Rounded up to a multiple of step, so each chunk starts on one: 1080 rows with step 16 give
    // 144 rows a chunk and 8 chunks, the last with 72.
    const int chunkRows = std::max(step, (rows / kChunks + step - 1) / step * step);
    {
        std::lock_guard<std::mutex> lock(helper.mutex);
        if (!helper.thread.joinable())
            helper.thread = std::thread([self = &helper] { self->Run(); });
        helper.job = &work;
        helper.rows = rows;
        helper.chunkRows = chunkRows;
        helper.chunks = (rows + chunkRows - 1) / chunkRows;
        helper.next = 0;
        ++helper.round;
    }
    helper.wake.notify_one();
    helper.Drain(work);
    std::unique_lock<std::mutex> lock(helper.mutex);
    // Cleared under the lock before waiting: a helper that wakes late finds null and leaves work
    // alone, which may be gone once this call returns.
    helper.job = nullptr;
    helper.finished.wait(lock, [] { return !helper.busy; });
}
