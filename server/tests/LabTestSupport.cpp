// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/FrameIO.h"

TempFolder::TempFolder() {
    // mkdtemp writes the chosen name over the six X in this same buffer, so the string must be
    // writable. If it fails, path stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-lab-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
        path = pattern;
}

TempFolder::~TempFolder() {
    // The overload with an error code keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

// Reads the key back from the file just made. A failure is recorded in the running test but does
// not stop it, so the caller must check for nullopt.
std::optional<LabKey> MakeTestLab(const std::string& folder) {
    std::string why;
    const std::string keyPath = folder + "/" + kLabKeyFileName;
    if (!CreateNewLab(keyPath, why)) {
        ADD_FAILURE() << "CreateNewLab: " << why;
        return std::nullopt;
    }
    LabKey key;
    if (LoadLabKey(keyPath, key, why) != LabKeyLoad::Loaded) {
        ADD_FAILURE() << "LoadLabKey: " << why;
        return std::nullopt;
    }
    return key;
}

// A file that cannot be opened gives an empty string, so callers may poll for one that does not
// exist yet.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

LabClient::LabClient(LabClient&& other) noexcept
    : fd(other.fd), channel(std::move(other.channel)), end(other.end) {
    // Leaves the moved-from client without a socket, so that only one destructor closes it.
    other.fd = -1;
}

LabClient::~LabClient() {
    // The channel goes before the descriptor it was set up on is closed.
    channel.reset();
    if (fd >= 0)
        CloseSocket(fd);
}

LabClient ConnectLab(const LabKey& key, const char* source, int timeoutMs) {
    LabClient client;
    // The client owns the socket from here, so each return below leaves its closing to the
    // destructor.
    client.fd = ConnectLoopback(kTcpPort, source);
    if (client.fd < 0)
        return client;
    std::string why;
    client.end = ConnectLabChannel(client.fd, key, timeoutMs, client.channel, why);
    return client;
}

// The timeout covers only the wait for something to read and is not passed on to the frame read. A
// timeout and a failed read both give nullopt.
std::optional<Message> ReadLinkMessage(Link link, std::chrono::milliseconds timeout) {
    if (!LinkWaitReadable(link, static_cast<int>(timeout.count())))
        return std::nullopt;
    static PayloadBudget testSide;  // as ReadMessage: not the process budget
    FrameReadOptions options;
    options.budget = &testSide;
    Message message;
    if (ReadFrameWith(link, options, message.type, message.payload) != FrameReadEnd::Message)
        return std::nullopt;
    return message;
}

bool SendLinkMessage(Link link, MessageType type, const std::vector<uint8_t>& payload) {
    return WriteFrame(link, T(type), payload.data(), static_cast<uint32_t>(payload.size()));
}
