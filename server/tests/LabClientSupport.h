// SPDX-License-Identifier: GPL-3.0-or-later
// A stream-protocol client of a locked lab's server, through the lab's
// channel (the lab itself: lab_test_support's TestLab).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "TestSockets.h"
#include "lab/LabKey.h"
#include "lab/Link.h"
#include "lab/SecureChannel.h"

// The whole text of a file ("" when it cannot be read).
std::string FileText(const std::string& path);

// A client connection: the socket and, through a locked lab, its channel.
struct LabClient {
    int fd = -1;
    SecureChannelPtr channel;
    LabHandshakeEnd end = LabHandshakeEnd::Failed;
    LabClient() = default;
    LabClient(LabClient&& other) noexcept;
    LabClient& operator=(LabClient&&) = delete;
    ~LabClient();
    Link link() const { return Link(fd, channel.get()); }
};

// Connects to 127.0.0.1:kTcpPort from source and runs the lab handshake
// with key; end tells how it went (Done: channel is set).
LabClient ConnectLab(const LabKey& key, const char* source = "127.0.0.1", int timeoutMs = 10000);
