// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/StreamOpening.h"

// Judges by the first byte alone, so a single byte, 0x16 or not, settles the answer.
StreamOpening ClassifyOpening(const uint8_t* bytes, size_t length) {
    if (length == 0 || bytes == nullptr)
        return StreamOpening::Unknown;
    return bytes[0] == kTlsHandshakeRecord ? StreamOpening::TlsHandshake : StreamOpening::Other;
}
