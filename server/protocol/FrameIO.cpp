#include "protocol/FrameIO.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <cerrno>

#include "protocol/Protocol.h"

bool SendAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, size_t length) {
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
        ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Header and payload go to the socket in one call, so a small message is one
// segment and the peer is woken once, not once for the header and again for
// the payload; partial sends continue where they stopped.
bool WriteFrame(int fd, uint8_t type, const void* payload, uint32_t length) {
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, type, length}, header);
    iovec parts[2] = {{header, sizeof(header)}, {const_cast<void*>(payload), length}};
    int count = (length != 0 && payload != nullptr) ? 2 : 1;
    iovec* next = parts;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        auto sent = static_cast<size_t>(n);
        while (count > 0 && sent >= next->iov_len) {
            sent -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + sent;
            next->iov_len -= sent;
        }
    }
    return true;
}

bool ReadFrameHeader(int fd, FrameHeader& header) {
    uint8_t raw[kFrameHeaderSize];
    if (!RecvAll(fd, raw, sizeof(raw)))
        return false;
    header = UnpackFrameHeader(raw);
    return header.magic == kFrameMagic && header.length <= kMaxPayloadBytes;
}

bool ReadFrame(int fd, uint8_t& type, std::vector<uint8_t>& payload) {
    FrameHeader header;
    if (!ReadFrameHeader(fd, header))
        return false;
    type = header.type;
    payload.assign(header.length, 0);
    return header.length == 0 || RecvAll(fd, payload.data(), payload.size());
}
