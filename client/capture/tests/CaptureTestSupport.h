// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for tests that run the capture thread: the server's end of the
// connection, the window's posted messages, the log, and waiting.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureThread.h"
#include "core/ClientState.h"

bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(20));

struct ReceivedMessage {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

// A socket pair published as the client's server connection; a thread reads
// every message the client writes.
struct FakeServer {
    FakeServer();
    ~FakeServer();
    std::vector<ReceivedMessage> Messages();
    // The VideoData messages so far, in order.
    std::vector<ReceivedMessage> Videos();
    int Count(uint8_t type);
    int clientEnd = -1;
    int serverEnd = -1;
    std::mutex mutex;
    std::vector<ReceivedMessage> messages;
    std::thread reader;
};

// A fresh start for a test that runs the capture thread: the client state,
// a private log, counted window posts, no failure reason left over.
void ResetForCaptureTest();

// Counts messages posted to the main window.
void RecordPosts();
int PostCount(int message);

// Points the client log at a private folder (call before the first line).
void UsePrivateLog();
std::string ReadLog();
int CountInLog(const std::string& text);

// Runs the capture thread; Stop clears running and joins. Inline, so tests
// that never start the thread need no capture thread in the library.
struct CaptureRunner {
    std::thread thread;
    void Start() { thread = std::thread(CaptureThread); }
    void Stop() {
        if (!thread.joinable())
            return;
        clientState.running = false;
        thread.join();
    }
    ~CaptureRunner() { Stop(); }
};

// A test of the capture thread as the presenter, writing to a FakeServer:
// SetUp starts from a fresh state (ResetForCaptureTest), TearDown stops the
// thread and puts everything back. A fixture adds its own scenery before
// calling BecomePresenter, and starts the thread in the test.
class CaptureThreadFixture : public ::testing::Test {
  protected:
    void SetUp() override { ResetForCaptureTest(); }
    void TearDown() override;
    // The server's end of the connection, and the Sharing role.
    void BecomePresenter();
    std::vector<ReceivedMessage> Videos() { return server->Videos(); }
    int VideoCount();
    int ShareStops();

    std::unique_ptr<FakeServer> server;
    CaptureRunner runner;
};
