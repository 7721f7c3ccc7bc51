// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabClientSupport.h"

#include <fstream>
#include <sstream>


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
