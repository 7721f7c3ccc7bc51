#include "protocol/FrameIO.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

#include "protocol/Protocol.h"

bool SendAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, size_t length) {
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteFrame(int fd, uint8_t type, const void* payload, uint32_t length) {
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, type, length}, header);
    if (!SendAll(fd, header, sizeof(header))) return false;
    if (length != 0 && payload != nullptr && !SendAll(fd, payload, length)) return false;
    return true;
}

bool ReadFrame(int fd, uint8_t& type, std::vector<uint8_t>& payload) {
    uint8_t raw[kFrameHeaderSize];
    if (!RecvAll(fd, raw, sizeof(raw))) return false;
    FrameHeader header = UnpackFrameHeader(raw);
    if (header.magic != kFrameMagic) return false;
    if (header.length > kMaxPayloadBytes) return false;
    type = header.type;
    payload.assign(header.length, 0);
    return header.length == 0 || RecvAll(fd, payload.data(), payload.size());
}
