// SPDX-License-Identifier: GPL-3.0-or-later
// The frame readers against a plain parse of the same bytes: the client's
// ReadFrame, and the server's ReadFrameWith on a budget of its own, either
// ample or too small for some messages. The stream comes over a socketpair
// from a writer thread, whole, one byte at a time or in chunks, each chunk
// handed over once the reader has taken the one before, so every split of a
// header or payload over receives is met. Besides the messages, a reader
// must give back all the budget it took and hold no more payload memory than
// the bytes that really arrived (doubling from 64 KiB).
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
#include "protocol/PayloadBudget.h"
#include "protocol/Protocol.h"

namespace {

// A budget that holds no payload above this many bytes.
constexpr uint64_t kSmallBudget = 32 * 1024;
constexpr uint64_t kFirstPiece = 64 * 1024;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "frame reader: %s\n", what);
    std::abort();
}

struct Message {
    uint8_t type = 0;
    Bytes payload;
    bool operator==(const Message&) const = default;
};

struct Outcome {
    std::vector<Message> messages;
    FrameReadEnd end = FrameReadEnd::Closed;
    uint64_t lastArrived = 0;  // payload bytes of the unfinished message that came
    uint64_t lastHeld = 0;     // payload memory the reader held for it
    size_t read = 0;           // bytes a reader takes: up to a header it cannot hold
};

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// What a correct reader yields: whole messages with the right magic and an
// allowed length, up to the first one that is not, or (on a small budget)
// one whose first payload piece the budget cannot hold.
Outcome Expected(const uint8_t* data, size_t size, uint64_t budget) {
    Outcome o;
    o.read = size;
    size_t at = 0;
    while (size - at >= kFrameHeaderSize) {
        uint32_t length = GetU32(data + at + 5);
        if (GetU32(data + at) != kFrameMagic || length > kMaxPayloadBytes)
            return o;
        if (std::min<uint64_t>(length, kFirstPiece) > budget) {
            o.end = FrameReadEnd::OverBudget;
            o.read = at + kFrameHeaderSize;
            return o;
        }
        if (size - at - kFrameHeaderSize < length) {
            o.lastArrived = size - at - kFrameHeaderSize;
            return o;
        }
        const uint8_t* payload = data + at + kFrameHeaderSize;
        o.messages.push_back(Message{data[at + 4], Bytes(payload, payload + length)});
        at += kFrameHeaderSize + length;
    }
    return o;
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

// Ends with a hang-up in both directions, which a reader waiting for budget
// takes as the end of the connection.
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
    ::shutdown(out, SHUT_RDWR);
}

Outcome ReadAll(int fd, bool server, uint64_t budgetLimit) {
    Outcome o;
    PayloadBudget budget;
    budget.totalLimit = budget.perPeerLimit = budgetLimit;
    FrameReadOptions options;
    options.budget = &budget;
    options.peer = "10.0.0.1";
    while (true) {
        Message m;
        if (server) {
            PayloadBytes payload;
            o.end = ReadFrameWith(fd, options, m.type, payload);
            if (budget.used != 0)
                Fail("budget kept after a read");
            if (o.end != FrameReadEnd::Message) {
                o.lastHeld = payload.capacity();
                return o;
            }
            if (payload.capacity() != payload.size())
                Fail("a whole payload holds more than its length");
            m.payload.assign(payload.begin(), payload.end());
        } else {
            bool whole = ReadFrame(fd, m.type, m.payload);
            if (ProcessPayloadBudget().used != 0)
                Fail("budget kept after a read");
            if (!whole) {
                o.lastHeld = m.payload.capacity();
                return o;
            }
        }
        o.messages.push_back(std::move(m));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kStreamPlanSize)
        return 0;
    auto delivery = static_cast<Delivery>(data[0] & 3);
    bool server = (data[0] & 4) != 0;
    uint64_t budget = server && (data[0] & 8) != 0 ? kSmallBudget : kPayloadBudgetBytes;
    const uint8_t* stream = data + kStreamPlanSize;
    size_t streamSize = size - kStreamPlanSize;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    // A reader waiting for budget takes no more bytes: the stream ends after
    // the header it waits on, and the hang-up ends its wait.
    Outcome expected = Expected(stream, streamSize, budget);
    std::atomic<bool> readerDone{false};
    std::thread writer(Deliver, fds[1], fds[0], stream, expected.read, delivery, data[1],
                       std::cref(readerDone));
    Outcome got = ReadAll(fds[0], server, budget);
    readerDone = true;
    ::shutdown(fds[0], SHUT_RDWR);
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);

    if (got.messages != expected.messages) {
        std::fprintf(stderr, "frame reader: %zu messages read, %zu expected\n", got.messages.size(),
                     expected.messages.size());
        std::abort();
    }
    if (server &&
        (got.end == FrameReadEnd::OverBudget) != (expected.end == FrameReadEnd::OverBudget))
        Fail(got.end == FrameReadEnd::OverBudget ? "over budget with room to spare"
                                                 : "a message the budget cannot hold was taken");
    if (got.lastHeld > std::max(kFirstPiece, 2 * expected.lastArrived))
        Fail("more payload memory held than the bytes that came");
    if (server && got.end == FrameReadEnd::Stalled)
        Fail("a stall within a minute");
    return 0;
}
