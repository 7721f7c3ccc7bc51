// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <sstream>

#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"
#include "protocol/FrameIO.h"

// Runs the real NetworkThread inside a test and gives the test the server's side of its TCP
// connection. The state directory is set before the log is reset, so that the log starts afresh in
// the fixture's own directory; then the shared client state is cleared and posts are recorded.
// StartClient and StopClient bracket the thread's life, and LogMessages reads what it logged. The
// free functions work on plain loopback sockets, and those that wait do so through Readable.
void NetworkThreadFixture::SetUp() {
    ::setenv("XDG_STATE_HOME", logDir.path.c_str(), 1);
    ResetLogForTesting();
    ResetClientStateForTesting();
    RecordPosts();
}

void NetworkThreadFixture::TearDown() {
    // A test may have stopped the client itself, and a thread can be joined only once.
    if (network.joinable())
        StopClient();
    // The thread has been joined by now, so it can no longer post while the recorder is taken
    // away.
    InstallPostFunction(nullptr);
    ResetClientStateForTesting();
    ::unsetenv("XDG_STATE_HOME");
}

void NetworkThreadFixture::StartClient() {
    // The thread shares ownership of the promise, because StartClient returns long before the
    // thread is done. The future is there because std::thread has no join with a time limit.
    auto done = std::make_shared<std::promise<void>>();
    networkDone = done->get_future();
    network = std::thread([done] {
        NetworkThread();
        done->set_value();
    });
}

bool NetworkThreadFixture::StopClient(std::chrono::milliseconds deadline) {
    // Cleared before the two calls below, so that whatever they wake already finds running false.
    clientState.running = false;
    ShutdownServerSocket();
    WakeDecodeQueue();
    bool prompt = networkDone.wait_for(deadline) == std::future_status::ready;
    network.join();  // a thread that never ends fails the run rather than leaking
    return prompt;
}

void NetworkThreadFixture::ExpectPromptStop() {
    auto start = std::chrono::steady_clock::now();
    // StopClient allows 10 s by default; the tighter limit of 5 s is checked on the next line.
    ASSERT_TRUE(StopClient());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::vector<std::string> log = LogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Network: disconnected");
}

std::vector<std::string> NetworkThreadFixture::LogMessages() {
    std::vector<std::string> messages;
    std::istringstream in(ReadWholeFile(logDir.path + "vantrel/VantrelClient.log"));
    for (std::string line; std::getline(in, line);) {
        // Drops the 14 characters of "HH:MM:SS.mmm" and two spaces; a line no longer than that is
        // kept as it is.
        messages.push_back(line.size() > 14 ? line.substr(14) : line);
    }
    return messages;
}

int NetworkThreadFixture::CountLog(const std::string& message) {
    int count = 0;
    for (const std::string& m : LogMessages())
        count += m == message;
    return count;
}

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool Readable(int fd, std::chrono::steady_clock::time_point until) {
    for (;;) {
        // Worked out anew each round, so an interrupted poll does not extend the wait. Less than a
        // millisecond left rounds down to 0 and counts as over.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // A hang-up or error also ends the poll with n > 0; the caller's next read then reports
        // it.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

int ListenOn(uint16_t port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = Loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int AcceptWithin(int listener, std::chrono::milliseconds deadline) {
    if (!Readable(listener, std::chrono::steady_clock::now() + deadline))
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PeerClosesWithin(int fd, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    char buffer[4096];
    while (Readable(fd, until)) {
        // 0 is an orderly close and a negative result a broken connection; both count as closed.
        if (::recv(fd, buffer, sizeof(buffer), 0) <= 0)
            return true;
    }
    return false;
}

bool ReadFrameWithin(int fd, uint8_t& type, std::vector<uint8_t>& payload,
                     std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // One end time holds for the whole call: after a skipped message the next gets only what
        // is left.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadAnyFrameWithin(fd, type, payload, left))
            return false;
        if (type != static_cast<uint8_t>(MessageType::ClientHello) &&
            type != static_cast<uint8_t>(MessageType::PresenterInfo))
            return true;
    }
}

bool ReadAnyFrameWithin(int fd, uint8_t& type, std::vector<uint8_t>& payload,
                        std::chrono::milliseconds deadline) {
    if (!Readable(fd, std::chrono::steady_clock::now() + deadline))
        return false;
    // The rest of a message follows at once; a stuck peer still ends the read.
    timeval limit{static_cast<time_t>(deadline.count() / 1000), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return ReadFrame(fd, type, payload);
}
