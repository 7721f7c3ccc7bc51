// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabClientSupport.h"

#include <fstream>
#include <sstream>

#include "protocol/FrameIO.h"

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

LabClient::LabClient(LabClient&& other) noexcept
    : fd(other.fd), channel(std::move(other.channel)), end(other.end) {
    other.fd = -1;
}

LabClient::~LabClient() {
    channel.reset();
    if (fd >= 0)
        CloseSocket(fd);
}

LabClient ConnectLab(const LabKey& key, const char* source, int timeoutMs) {
    LabClient client;
    client.fd = ConnectLoopback(kTcpPort, source);
    if (client.fd < 0)
        return client;
    std::string why;
    client.end = ConnectLabChannel(client.fd, key, timeoutMs, client.channel, why);
    return client;
}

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
