// SPDX-License-Identifier: GPL-3.0-or-later
#include "rtp/Fec2022.h"

#include <algorithm>
#include <cstring>

#include "rtp/Bytes.h"

namespace {

// into[i] ^= data[i], eight bytes at a time (the parity is most of the
// FEC's cost).
void XorBytes(uint8_t* into, const uint8_t* data, size_t size) {
    // memcpy lets both buffers start at any address, where a cast to uint64_t* would need
    // alignment. A size of 19 takes two rounds of eight bytes, then three single bytes.
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, into + i, 8);
        std::memcpy(&b, data + i, 8);
        a ^= b;
        std::memcpy(into + i, &a, 8);
    }
    for (; i < size; ++i) {
        into[i] ^= data[i];
    }
}

// Growing with zeros treats a shorter payload as zero-padded, since XOR with 0 changes nothing.
// The buffer never shrinks, so it ends as long as the longest payload added.
void XorInto(std::vector<uint8_t>& into, const uint8_t* data, size_t size) {
    if (into.size() < size) {
        into.resize(size, 0);
    }
    XorBytes(into.data(), data, size);
}

// A count of 0 marks the start of a new group. Callers only set the count back to 0 after sending,
// so the old payload and XOR fields are cleared here, before the first packet goes in and gives
// snBase.
void AddToParity(FecParity& p, const RtpView& media) {
    if (p.count == 0) {
        p = FecParity{};
        p.snBase = media.header.sequence;
    }
    XorInto(p.payload, media.payload, media.payloadSize);
    p.lengthRecovery ^= static_cast<uint16_t>(media.payloadSize);
    p.ptRecovery ^= media.header.payloadType;
    p.tsRecovery ^= media.header.timestamp;
    p.marker ^= media.header.marker;
    p.count += 1;
}

// Bytes not written below stay 0 from the vector's construction, which gives the zero mask that
// ParseFec insists on. The marker bit of the RTP header carries the XOR of the protected markers,
// as the FEC header has no field for it.
std::vector<uint8_t> BuildFecPacket(const FecEncoder& e, const FecParity& p, bool row,
                                    uint16_t sequence, uint32_t timestamp) {
    std::vector<uint8_t> body(kFecHeaderBytes + p.payload.size(), 0);
    uint8_t* h = body.data();
    WriteBe16(h, p.snBase);
    WriteBe16(h + 2, p.lengthRecovery);
    h[4] = static_cast<uint8_t>(0x80 | (p.ptRecovery & 0x7F));  // E set, mask 0
    WriteBe32(h + 8, p.tsRecovery);
    h[12] = row ? 0x40 : 0x00;  // N 0, D, type 0 (XOR), index 0
    // The distance between protected packets: neighbours in a row, one whole row apart in a
    // column. It and the count fit a byte because StartFecEncoder clamps both dimensions to 255.
    h[13] = static_cast<uint8_t>(row ? 1 : e.columns);
    h[14] = static_cast<uint8_t>(p.count);
    std::copy(p.payload.begin(), p.payload.end(), body.begin() + kFecHeaderBytes);
    RtpHeader header;
    header.marker = p.marker;
    header.payloadType = e.payloadType;
    header.sequence = sequence;
    header.timestamp = timestamp;
    header.ssrc = e.ssrc;
    return BuildRtp(header, body.data(), body.size());
}

}  // namespace

// On success view.parity points into the packet's own payload, so that buffer must outlive the
// view. On false some fields of view may already be overwritten.
bool ParseFec(const uint8_t* data, size_t length, FecView& view) {
    if (!ParseRtp(data, length, view.rtp) || view.rtp.payloadSize < kFecHeaderBytes) {
        return false;
    }
    const uint8_t* h = view.rtp.payload;
    const bool extended = (h[4] & 0x80) != 0;
    const uint32_t mask = static_cast<uint32_t>(h[5]) << 16 | ReadBe16(h + 6);
    const bool n = (h[12] & 0x80) != 0;
    const uint8_t type = (h[12] >> 3) & 0x07;
    if (!extended || mask != 0 || n || type != 0) {
        return false;
    }
    FecHeader& f = view.fec;
    f.snBase = ReadBe16(h);
    f.lengthRecovery = ReadBe16(h + 2);
    f.ptRecovery = h[4] & 0x7F;
    f.tsRecovery = ReadBe32(h + 8);
    f.row = (h[12] & 0x40) != 0;
    f.offset = h[13];
    f.count = h[14];
    if (f.count == 0 || f.offset == 0 || (f.row && f.offset != 1)) {
        return false;
    }
    view.parity = h + kFecHeaderBytes;
    view.paritySize = view.rtp.payloadSize - kFecHeaderBytes;
    return true;
}

// Must run before AddToFec, which indexes the column vector sized here. At least one column keeps
// its modulo from dividing by zero. Parity in progress is discarded, while the FEC sequence
// numbers run on.
void StartFecEncoder(FecEncoder& e, int columns, int rows) {
    e.columns = std::clamp(columns, 1, 255);
    e.rows = std::clamp(rows, 0, 255);
    e.row = FecParity{};
    e.column.assign(e.columns, FecParity{});
    e.currentColumn = 0;
}

// Each packet counts towards one row and one column. With 10 by 10, packets 1, 11 and so on to 91
// share column 0, which is complete at packet 91; packet 100 completes both the last row and the
// last column.
void AddToFec(FecEncoder& e, const RtpView& media, std::vector<std::vector<uint8_t>>& rowOut,
              std::vector<std::vector<uint8_t>>& columnOut) {
    const uint32_t timestamp = media.header.timestamp;
    AddToParity(e.row, media);
    if (e.row.count == e.columns) {
        rowOut.push_back(BuildFecPacket(e, e.row, true, e.rowSequence++, timestamp));
        e.row.count = 0;
    }
    if (e.rows > 0) {
        FecParity& column = e.column[e.currentColumn];
        AddToParity(column, media);
        if (column.count == e.rows) {
            columnOut.push_back(BuildFecPacket(e, column, false, e.columnSequence++, timestamp));
            column.count = 0;
        }
        e.currentColumn = (e.currentColumn + 1) % e.columns;
    }
}

std::vector<uint8_t> RecoverPacket(const FecView& fec, const std::vector<RtpView>& present,
                                   uint16_t missing, uint32_t ssrc) {
    // XOR with the present lengths leaves the missing one: for 1200, 700 and a lost 300, the field
    // holds all three and the first two cancel out.
    size_t length = fec.fec.lengthRecovery;
    for (const RtpView& p : present) {
        length ^= p.payloadSize;
    }
    // Parity is as long as the longest protected payload, so a longer result cannot be true.
    if (length > fec.paritySize) {
        return {};
    }
    RtpHeader header;
    header.sequence = missing;
    header.ssrc = ssrc;
    header.payloadType = fec.fec.ptRecovery;
    header.timestamp = fec.fec.tsRecovery;
    header.marker = fec.rtp.header.marker;
    // Starts from the parity bytes and XORs the present payloads into them in place. Bytes beyond
    // the recovered length are left out, as the missing packet has none there.
    std::vector<uint8_t> packet = BuildRtp(header, fec.parity, length);
    uint8_t* payload = packet.data() + kRtpHeaderBytes;
    for (const RtpView& p : present) {
        XorBytes(payload, p.payload, std::min(p.payloadSize, length));
        header.payloadType ^= p.header.payloadType;
        header.timestamp ^= p.header.timestamp;
        header.marker ^= p.header.marker;
    }
    // The header was written before the loop had finished type, timestamp and marker, so these
    // fields are written again.
    packet[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
    WriteBe32(packet.data() + 4, header.timestamp);
    return packet;
}
