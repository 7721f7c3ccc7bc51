// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/FrameIO.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "net/Sockets.h"
#include "protocol/Protocol.h"

bool SendAll(Link link, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ByteRange range{p, length};
        long n = LinkSendRanges(link, &range, 1);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool RecvAll(Link link, void* data, size_t length) {
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
        long n = LinkRecvSome(link, p, length);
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
bool WriteFrame(Link link, uint8_t type, const void* payload, uint32_t length) {
    uint8_t header[kFrameHeaderSize];
    PackFrameHeader(FrameHeader{kFrameMagic, type, length}, header);
    ByteRange parts[2] = {{header, sizeof(header)}, {payload, length}};
    return SendAllRanges(link, parts, (length != 0 && payload != nullptr) ? 2 : 1);
}

bool SendAllRanges(Link link, ByteRange* next, int count) {
    while (count > 0) {
        long n = LinkSendRanges(link, next, count);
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

bool ReadFrameHeader(Link link, FrameHeader& header) {
    uint8_t raw[kFrameHeaderSize];
    if (!RecvAll(link, raw, sizeof(raw)))
        return false;
    header = UnpackFrameHeader(raw);
    return header.magic == kFrameMagic && header.length <= kMaxPayloadBytes;
}

namespace {

// The first piece of a payload; later pieces double what arrived so far,
// never past the declared length, so a finished buffer is exactly its size.
constexpr size_t kFirstPieceBytes = 64 * 1024;
// How often a reader inside a message looks at the clock while no byte comes.
constexpr int kStallCheckMs = 1000;

enum class Received { Bytes, Closed, Stalled, TooSlow };

// One message being read: the options, when its last byte arrived, and how
// its payload is coming in.
struct MessageReader {
    Link link;
    const FrameReadOptions& options;
    PayloadBudget& budget;
    int64_t lastProgressNs = 0;
    uint64_t heldBudget = 0;
    bool inPayload = false;
    int64_t payloadStartNs = 0;
    size_t payloadGot = 0;

    ~MessageReader() { ReturnPayloadBudget(budget, options.peer, heldBudget); }

    int64_t Now() const {
        if (options.clock)
            return options.clock();
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    }
    bool StalledAt(int64_t now) const { return now - lastProgressNs >= options.stallTimeoutNs; }

    // Slower than the least rate on average since the payload began, once
    // its grace is over (whole milliseconds: no overflow for any real span).
    bool TooSlowAt(int64_t now) const {
        if (!inPayload || options.minBytesPerSecond == 0)
            return false;
        int64_t elapsedNs = now - payloadStartNs;
        if (elapsedNs <= options.slowGraceNs)
            return false;
        auto elapsedMs = static_cast<uint64_t>(elapsedNs / 1'000'000);
        return static_cast<uint64_t>(payloadGot) * 1000 < options.minBytesPerSecond * elapsedMs;
    }

    // Receives what is there, up to length bytes. Between messages it waits
    // for ever; inside one it gives up after the stall time-out, or when the
    // payload comes in too slowly. The clock is read before each receive, so
    // a byte that came before the clock moved is always counted first.
    Received Some(void* data, size_t length, bool insideMessage, size_t& got) {
        for (;;) {
            int64_t now = Now();
            long n = LinkRecvQueued(link, data, length);
            if (n > 0) {
                got = static_cast<size_t>(n);
                lastProgressNs = now;
                return Received::Bytes;
            }
            // A channel's socket may be readable with no whole record in
            // it yet: that is a wait like any other.
            if (n != kRecvWouldBlock)
                return Received::Closed;
            if (insideMessage && StalledAt(now))
                return Received::Stalled;
            if (TooSlowAt(now))
                return Received::TooSlow;
            LinkWaitReadable(link, insideMessage ? kStallCheckMs : -1);
        }
    }

    // Waits for budget while the connection lives and the stall time-out
    // has not passed since the last byte; one told to book at once does not wait.
    bool Reserve(uint64_t bytes) {
        if (options.bookAtOnce && options.bookAtOnce()) {
            BookPayloadBudget(budget, options.peer, bytes);
        } else if (!TakePayloadBudget(budget, options.peer, bytes,
                                      [this] { return !LinkHungUp(link) && !StalledAt(Now()); })) {
            return false;
        }
        heldBudget += bytes;
        return true;
    }

    void StartPayload() {
        inPayload = true;
        payloadStartNs = Now();
    }
};

FrameReadEnd EndOf(Received r) {
    switch (r) {
        case Received::Stalled:
            return FrameReadEnd::Stalled;
        case Received::TooSlow:
            return FrameReadEnd::TooSlow;
        default:
            return FrameReadEnd::Closed;
    }
}

}  // namespace

template <class Bytes>
FrameReadEnd ReadFrameWith(Link link, const FrameReadOptions& options, uint8_t& type,
                           Bytes& payload) {
    MessageReader reader{link, options,
                         options.budget != nullptr ? *options.budget : ProcessPayloadBudget()};
    uint8_t raw[kFrameHeaderSize];
    size_t headerGot = 0;
    while (headerGot < kFrameHeaderSize) {
        size_t got = 0;
        Received r = reader.Some(raw + headerGot, kFrameHeaderSize - headerGot, headerGot > 0, got);
        if (r != Received::Bytes)
            return EndOf(r);
        headerGot += got;
    }
    FrameHeader header = UnpackFrameHeader(raw);
    if (header.magic != kFrameMagic || header.length > kMaxPayloadBytes)
        return FrameReadEnd::Closed;
    type = header.type;
    payload = Bytes();
    // The whole length is taken from the budget before the payload is read:
    // a reader that waits holds nothing, so readers never wait on each other.
    if (header.length != 0 && !reader.Reserve(header.length))
        return FrameReadEnd::OverBudget;
    reader.StartPayload();
    size_t& payloadGot = reader.payloadGot;
    while (payloadGot < header.length) {
        if (payloadGot == payload.size()) {
            size_t next =
                std::min<size_t>(header.length, std::max(2 * payloadGot, kFirstPieceBytes));
            payload.reserve(next);  // exactly next: no capacity beyond the length
            payload.resize(next);
        }
        size_t got = 0;
        Received r =
            reader.Some(payload.data() + payloadGot, payload.size() - payloadGot, true, got);
        if (r != Received::Bytes)
            return EndOf(r);
        payloadGot += got;
    }
    return FrameReadEnd::Message;
}

template FrameReadEnd ReadFrameWith(Link, const FrameReadOptions&, uint8_t&, std::vector<uint8_t>&);
template FrameReadEnd ReadFrameWith(Link, const FrameReadOptions&, uint8_t&, PayloadBytes&);

namespace {
std::atomic<int64_t (*)()> readFrameClock{nullptr};
}  // namespace

bool ReadFrame(Link link, uint8_t& type, std::vector<uint8_t>& payload) {
    FrameReadOptions options;
    if (auto clock = readFrameClock.load())
        options.clock = clock;
    return ReadFrameWith(link, options, type, payload) == FrameReadEnd::Message;
}

void SetReadFrameClockForTesting(int64_t (*clock)()) {
    readFrameClock = clock;
}
