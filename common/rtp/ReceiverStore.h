// SPDX-License-Identifier: GPL-3.0-or-later
// The receiver's packet store, shared by its delivery (RtpReceiver.cpp) and
// its FEC repair (FecRepair.cpp).
#pragma once

#include "rtp/RtpReceiver.h"

// The extended form of a 16-bit sequence number: the one nearest highest.
inline int64_t ExtendSequence(const RtpReceiver& r, uint16_t sequence) {
    return r.highest + SequenceDelta(sequence, static_cast<uint16_t>(r.highest));
}

// How far behind next a packet is kept for the FEC packets still to come:
// a column packet may come as late as the end of the next matrix (senders
// that spread the column packets over it, as GStreamer's does).
inline int64_t KeepBehind(const RtpReceiver& r) {
    return r.fecColumns > 0 ? static_cast<int64_t>(r.fecColumns) * (2 * r.fecRows + 1) : 0;
}

// Stores a parsed media packet of this stream; false for a duplicate or one
// outside the window.
bool StoreMedia(RtpReceiver& r, std::vector<uint8_t> bytes, int64_t nowNs);

// Fills every gap the stored FEC packets can fill, repeating while a repair
// makes another possible; drops FEC packets with nothing left to repair.
void RepairFromFec(RtpReceiver& r, int64_t nowNs);

// Whether the FEC packet fits what the stream's earlier ones said of L and D
// (learning them from the first) and protects nothing far beyond the newest
// media packet.
bool AcceptFecGeometry(RtpReceiver& r, const FecHeader& fec, int64_t base);
