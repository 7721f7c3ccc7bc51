// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureTestSupport.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "capture/CaptureFailure.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

// Gives capture tests a socket pair in place of the server, counters fed by the client's post
// function, and a log in a temporary folder. Frames written to the published end are gathered by a
// reader thread into a mutex-guarded list, which tests query while polling with WaitFor.
// BecomePresenter must run before the fixture's counting helpers, which dereference the server it
// creates.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Tested before the clock, so a condition already true passes even with a zero deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

FakeServer::FakeServer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    clientEnd = fds[0];
    serverEnd = fds[1];
    reader = std::thread([this] {
        ReceivedMessage message;
        while (ReadFrame(serverEnd, message.type, message.payload)) {
            // Taken only after ReadFrame returns, so a reader waiting for data never blocks the
            // counting calls.
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(message);
        }
    });
    PublishServerSocket(clientEnd);
}

FakeServer::~FakeServer() {
    CloseServerSocket();  // closes clientEnd, which ends the reader
    // The reader uses serverEnd until it exits, so the join must precede the close.
    reader.join();
    close(serverEnd);
}

std::vector<ReceivedMessage> FakeServer::Messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
}

std::vector<ReceivedMessage> FakeServer::Videos() {
    std::vector<ReceivedMessage> videos;
    // Messages returns a copy, so moving payloads out of it leaves the stored list whole.
    for (ReceivedMessage& m : Messages()) {
        if (m.type == uint8_t(MessageType::VideoData))
            videos.push_back(std::move(m));
    }
    return videos;
}

int FakeServer::Count(uint8_t type) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const ReceivedMessage& m : messages)
        n += m.type == type;
    return n;
}

namespace {

std::atomic<int> framePosts{0};
std::atomic<int> failedPosts{0};
std::string logDir;

void Record(int message) {
    if (message == WM_APP_FRAME_READY)
        ++framePosts;
    if (message == WM_APP_CAPTURE_FAILED)
        ++failedPosts;
}

}  // namespace

void ResetForCaptureTest() {
    ResetClientStateForTesting();
    UsePrivateLog();
    RecordPosts();
    SetCaptureFailureHint(CaptureFailureHint::None);
}

void RecordPosts() {
    framePosts = 0;
    failedPosts = 0;
    InstallPostFunction(Record);
}

int PostCount(int message) {
    if (message == WM_APP_FRAME_READY)
        return framePosts;
    if (message == WM_APP_CAPTURE_FAILED)
        return failedPosts;
    return 0;
}

void UsePrivateLog() {
    if (logDir.empty()) {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/capture-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        logDir = pattern;
        setenv("XDG_STATE_HOME", logDir.c_str(), 1);
        // rmdir removes only empty folders, hence file first, then log folder, then its parent.
        std::atexit([] {
            std::remove(ClientLogPath().c_str());
            rmdir(ClientLogFolder().c_str());
            rmdir(logDir.c_str());
        });
    }
    std::remove(ClientLogPath().c_str());
    ResetLogForTesting();
}

std::string ReadLog() {
    std::ifstream in(ClientLogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountInLog(const std::string& text) {
    std::string log = ReadLog();
    int n = 0;
    // Advancing by one counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

void CaptureThreadFixture::TearDown() {
    // The capture thread must be joined before the server and post function it uses go away.
    runner.Stop();
    server.reset();
    InstallPostFunction(nullptr);
    ResetClientStateForTesting();
}

void CaptureThreadFixture::BecomePresenter() {
    // Published before the role changes, so a thread that sees Sharing already has a connection.
    server = std::make_unique<FakeServer>();
    clientState.role = ShareRole::Sharing;
}

int CaptureThreadFixture::VideoCount() {
    return server->Count(uint8_t(MessageType::VideoData));
}

int CaptureThreadFixture::ShareStops() {
    return server->Count(uint8_t(MessageType::ShareStop));
}
