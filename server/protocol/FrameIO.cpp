#include "protocol/FrameIO.h"

#include "protocol/Protocol.h"
#include "protocol/Sockets.h"

bool SendAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        long n = SendSome(fd, p, length);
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
        long n = RecvSome(fd, p, length);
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
    ByteRange parts[2] = {{header, sizeof(header)}, {payload, length}};
    int count = (length != 0 && payload != nullptr) ? 2 : 1;
    ByteRange* next = parts;
    while (count > 0) {
        long n = SendRanges(fd, next, count);
        if (n <= 0)
            return false;
        auto sent = static_cast<size_t>(n);
        while (count > 0 && sent >= next->length) {
            sent -= next->length;
            ++next;
            --count;
        }
        if (count > 0) {
            next->data = static_cast<const uint8_t*>(next->data) + sent;
            next->length -= sent;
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
