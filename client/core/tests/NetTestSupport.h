// SPDX-License-Identifier: GPL-3.0-or-later
// Running the real network thread in a test: a private log, a recorder for
// posts, start and a bounded stop, and small TCP helpers for the server side.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

struct NetworkThreadFixture : ::testing::Test {
    TempDir logDir;
    std::thread network;
    std::future<void> networkDone;

    void SetUp() override;
    void TearDown() override;

    void StartClient();
    // Clears running and shuts the socket down as the window does at close;
    // true when the thread ended within the deadline (it is joined either way
    // once it ends).
    bool StopClient(std::chrono::milliseconds deadline = std::chrono::seconds(10));

    // Closes the window while connected: the thread must end within 5 s, its
    // last log line "Network: disconnected".
    void ExpectPromptStop();

    std::vector<std::string> LogMessages();  // the log's lines without time stamps
    int CountLog(const std::string& message);
};

// Listening TCP socket on 127.0.0.1:port (SO_REUSEADDR); -1 on failure.
int ListenOn(uint16_t port, int backlog = 8);
// Accepts within the deadline; -1 when nobody came.
int AcceptWithin(int listener, std::chrono::milliseconds deadline = std::chrono::seconds(15));
// Blocking connect to 127.0.0.1:port; -1 on failure.
int ConnectTo(uint16_t port);
// True once the peer closed (a read returns 0 or fails) within the deadline,
// discarding anything that arrives before.
bool PeerClosesWithin(int fd, std::chrono::milliseconds deadline = std::chrono::seconds(15));
// Reads one message within the deadline, passing by the who-is-who
// messages (ClientHello, PresenterInfo) as a peer that does not know them
// does; ReadAnyFrameWithin returns every message.
bool ReadFrameWithin(int fd, uint8_t& type, std::vector<uint8_t>& payload,
                     std::chrono::milliseconds deadline = std::chrono::seconds(15));
bool ReadAnyFrameWithin(int fd, uint8_t& type, std::vector<uint8_t>& payload,
                        std::chrono::milliseconds deadline = std::chrono::seconds(15));
