// The frame reader against a plain parse of the same bytes. The stream comes
// over a socketpair from a writer thread, whole, one byte at a time or in
// chunks, each chunk handed over only once the reader has taken the one
// before, so every split of a header or payload over receives is met.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "FuzzSupport.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

struct Message {
    uint8_t type = 0;
    Bytes payload;
    bool operator==(const Message&) const = default;
};

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The messages a correct reader yields before the connection ends: whole
// messages with the right magic and an allowed length, up to the first one
// that is not.
std::vector<Message> Expected(const uint8_t* data, size_t size) {
    std::vector<Message> messages;
    size_t at = 0;
    while (size - at >= kFrameHeaderSize) {
        uint32_t length = GetU32(data + at + 5);
        if (GetU32(data + at) != kFrameMagic || length > kMaxPayloadBytes ||
            size - at - kFrameHeaderSize < length)
            break;
        const uint8_t* payload = data + at + kFrameHeaderSize;
        messages.push_back(Message{data[at + 4], Bytes(payload, payload + length)});
        at += kFrameHeaderSize + length;
    }
    return messages;
}

// Chunk sizes from a small generator, so that one seed byte gives a whole
// varied plan; mostly short pieces, now and then a long one.
struct ChunkSizes {
    uint32_t state;
    size_t Next() {
        state = state * 1103515245u + 12345u;
        static const size_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 13, 17, 64, 511, 4096};
        return kSizes[(state >> 16) % (sizeof(kSizes) / sizeof(kSizes[0]))];
    }
};

// Each handed-over piece costs a wake-up of the reader; beyond this many
// bytes a byte-by-byte stream goes on in pages, as nothing new is met there.
constexpr size_t kByteByByteLimit = 1024;

size_t Unread(int fd) {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 ? static_cast<size_t>(pending) : 0;
}

void Deliver(int out, int readerEnd, const uint8_t* data, size_t size, Delivery delivery,
             uint8_t seed, const std::atomic<bool>& readerDone) {
    ChunkSizes sizes{seed};
    size_t at = 0;
    while (at < size && !readerDone) {
        size_t chunk = size - at;
        if (delivery == Delivery::ByteByByte)
            chunk = at < kByteByByteLimit ? 1 : 4096;
        else if (delivery == Delivery::Chunks)
            chunk = sizes.Next();
        else if (delivery == Delivery::SlowHeaders)
            chunk = at < 64 ? 1 : sizes.Next();
        chunk = std::min(chunk, size - at);
        if (!SendAll(out, data + at, chunk))
            break;
        at += chunk;
        while (!readerDone && Unread(readerEnd) > 0)
            std::this_thread::yield();
    }
    ::shutdown(out, SHUT_WR);
}

// The server's way: a checked header, then exactly its length of payload.
bool ReadLikeServer(int fd, Message& message) {
    FrameHeader header;
    if (!ReadFrameHeader(fd, header))
        return false;
    message.type = header.type;
    message.payload.assign(header.length, 0);
    return header.length == 0 || RecvAll(fd, message.payload.data(), message.payload.size());
}

bool ReadLikeClient(int fd, Message& message) {
    return ReadFrame(fd, message.type, message.payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kStreamPlanSize)
        return 0;
    auto delivery = static_cast<Delivery>(data[0] & 3);
    bool serverReader = (data[0] & 4) != 0;
    uint8_t seed = data[1];
    const uint8_t* stream = data + kStreamPlanSize;
    size_t streamSize = size - kStreamPlanSize;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    std::atomic<bool> readerDone{false};
    std::thread writer(Deliver, fds[1], fds[0], stream, streamSize, delivery, seed,
                       std::cref(readerDone));
    std::vector<Message> got;
    Message message;
    while (serverReader ? ReadLikeServer(fds[0], message) : ReadLikeClient(fds[0], message))
        got.push_back(message);
    readerDone = true;
    ::shutdown(fds[0], SHUT_RDWR);
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);

    std::vector<Message> expected = Expected(stream, streamSize);
    if (got != expected) {
        std::fprintf(stderr, "frame reader: %zu messages read, %zu expected\n", got.size(),
                     expected.size());
        std::abort();
    }
    return 0;
}
