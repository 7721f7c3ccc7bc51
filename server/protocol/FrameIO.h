// SPDX-License-Identifier: GPL-3.0-or-later
// Blocking socket I/O for the stream protocol, used by both programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "lab/Link.h"
#include "protocol/PayloadBudget.h"
#include "protocol/PayloadBytes.h"
#include "protocol/Protocol.h"

// A message that stops arriving halfway for this long ends the connection;
// a connection silent between messages is kept for ever.
constexpr int64_t kStalledMessageTimeoutNs = 60'000'000'000;

// The least average rate of a payload, from the start of its payload on,
// once its first seconds are over, where a reader asks for one (the
// server's): a byte now and then must not keep a booking of the payload
// budget alive. A real presenter on a slow link sends many times faster.
constexpr uint64_t kSlowMessageBytesPerSecond = 32 * 1024;
constexpr int64_t kSlowMessageGraceNs = 5'000'000'000;

// Every call reads or writes a Link: the socket alone (an int converts to
// one) or the socket and its lab channel.

// Hands all bytes to the socket, continuing after partial sends. A dead peer
// never raises SIGPIPE. False when a send returns 0 or fails (EINTR is
// retried).
bool SendAll(Link link, const void* data, size_t length);

// The same for up to two byte ranges, handed over in gathering sends (one
// segment, or one record of a lab channel, where they fit). The ranges are
// used up as they go.
bool SendAllRanges(Link link, ByteRange* ranges, int count);

// Receives exactly length bytes. False when the peer closed or a receive
// failed (EINTR is retried).
bool RecvAll(Link link, void* data, size_t length);

// Writes one message: header, then the payload when length is not 0 and a
// payload is given.
bool WriteFrame(Link link, uint8_t type, const void* payload, uint32_t length);

// Reads one header and checks it. False ends the connection: peer closed,
// receive error, bad magic, or a length above kMaxPayloadBytes. The caller
// then receives exactly header.length payload bytes.
bool ReadFrameHeader(Link link, FrameHeader& header);

enum class FrameReadEnd {
    Message,     // one whole message was read
    Closed,      // peer closed, receive error, bad magic or a length above the limit
    Stalled,     // part of a message came, then nothing for the stall time-out
    OverBudget,  // the payload budget had no room for the whole stall time-out
    TooSlow,     // the payload came in slower than the least rate asked for
};

struct FrameReadOptions {
    PayloadBudget* budget = nullptr;  // null: ProcessPayloadBudget()
    std::string_view peer;            // whose share of the budget the payload takes
    std::function<int64_t()> clock;   // monotonic nanoseconds; empty: the steady clock
    int64_t stallTimeoutNs = kStalledMessageTimeoutNs;
    // The least average payload rate after slowGraceNs; 0: any rate.
    uint64_t minBytesPerSecond = 0;
    int64_t slowGraceNs = kSlowMessageGraceNs;
    // Asked at each header; true books the payload without waiting for the
    // budget (the relay's presenter, whom other connections must never hold
    // up).
    std::function<bool()> bookAtOnce;
};

// Reads one message. The payload's length is taken from the budget (waiting
// while the budget has no room, unless bookAtOnce says otherwise) and given
// back once the message is read or lost; the payload itself is received in
// pieces into a buffer that grows with the bytes that really arrived, so a
// declared length alone takes no memory. Waits for the first byte of a
// message for ever.
template <class Bytes>
FrameReadEnd ReadFrameWith(Link link, const FrameReadOptions& options, uint8_t& type,
                           Bytes& payload);

// ReadFrameWith with the default options: true for a whole message.
bool ReadFrame(Link link, uint8_t& type, std::vector<uint8_t>& payload);

// Lets a test move the clock of ReadFrame's stall time-out; null restores
// the steady clock. Takes effect from the next message a reader starts.
void SetReadFrameClockForTesting(int64_t (*clock)());
