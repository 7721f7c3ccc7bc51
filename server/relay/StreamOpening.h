// SPDX-License-Identifier: GPL-3.0-or-later
// How a connection to the stream port opens, told from its first bytes: a
// TLS handshake record (a locked lab's client) or something else (the plain
// stream protocol opens with its frame magic, whose first byte is never a
// TLS record's).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kTlsHandshakeRecord = 0x16;

enum class StreamOpening {
    Unknown,       // no byte yet
    TlsHandshake,  // a TLS ClientHello begins
    Other,         // anything else: the plain protocol, or neither
};

StreamOpening ClassifyOpening(const uint8_t* bytes, size_t length);
