// SPDX-License-Identifier: GPL-3.0-or-later
// XOR parity over a matrix of L columns by D rows of media packets in the
// SMPTE 2022-1 layout: a row FEC packet for every L consecutive packets
// (sent on the media port + 4) and a column FEC packet for every L-th packet
// across D rows (media port + 2). Each FEC packet is an RTP header, the
// 16-byte FEC header and the XOR of the protected payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtp/RtpPacket.h"

constexpr size_t kFecHeaderBytes = 16;
constexpr uint16_t kColumnFecPortOffset = 2;
constexpr uint16_t kRowFecPortOffset = 4;
constexpr uint8_t kFecPayloadType = 96;
// 10 columns by 10 rows: 20 % overhead; at 5 % random loss it leaves
// 0.3-1 % of the packets to NACKs (5 x 5 leaves under 0.1 % for 40 %;
// measured by rtp_fec_test and rtp_bench).
constexpr int kFecColumns = 10;
constexpr int kFecRows = 10;

struct FecHeader {
    uint16_t snBase = 0;          // first protected sequence number
    uint16_t lengthRecovery = 0;  // XOR of the protected payload lengths
    uint8_t ptRecovery = 0;       // XOR of their payload types
    uint32_t tsRecovery = 0;      // XOR of their timestamps
    bool row = false;             // the D bit: a row packet, else a column one
    uint8_t offset = 0;           // distance between protected packets
    uint8_t count = 0;            // NA: how many packets it protects
};

struct FecView {
    RtpView rtp;
    FecHeader fec;
    const uint8_t* parity = nullptr;  // XOR of the protected payloads
    size_t paritySize = 0;
};

// False unless the payload holds a 2022-1 XOR header (E set, mask 0, type 0)
// whose geometry is one this layout can make: rows offset 1, columns offset
// >= 1, at least one protected packet.
bool ParseFec(const uint8_t* data, size_t length, FecView& view);

// The parity being built over one row or one column.
struct FecParity {
    std::vector<uint8_t> payload;
    uint16_t snBase = 0;
    uint16_t lengthRecovery = 0;
    uint8_t ptRecovery = 0;
    uint32_t tsRecovery = 0;
    bool marker = false;
    int count = 0;
};

struct FecEncoder {
    int columns = kFecColumns;  // L
    int rows = kFecRows;        // D
    uint8_t payloadType = kFecPayloadType;
    uint32_t ssrc = 0;
    FecParity row;
    std::vector<FecParity> column;
    int currentColumn = 0;
    uint16_t rowSequence = 0;
    uint16_t columnSequence = 0;
};

// columns, rows in 1..255; rows 0 turns the column packets off.
void StartFecEncoder(FecEncoder& encoder, int columns, int rows);

// Feeds the next media packet (consecutive sequence numbers); appends the
// FEC packets to send now. A column packet goes out as soon as its column is
// complete rather than spread over the next matrix: on a LAN, loss comes
// from full queues more than long bursts, and a viewer then waits at most one
// matrix for a repair.
void AddToFec(FecEncoder& encoder, const RtpView& media, std::vector<std::vector<uint8_t>>& rowOut,
              std::vector<std::vector<uint8_t>>& columnOut);

// XOR of all but one protected packet with the FEC packet: the missing one,
// with sequence number missing and the given SSRC. Empty when the lengths
// do not add up (the FEC packet lies or belongs to other packets).
std::vector<uint8_t> RecoverPacket(const FecView& fec, const std::vector<RtpView>& present,
                                   uint16_t missing, uint32_t ssrc);

// The i-th sequence number the FEC packet protects.
inline uint16_t ProtectedSequence(const FecHeader& fec, int i) {
    return static_cast<uint16_t>(fec.snBase + i * fec.offset);
}
