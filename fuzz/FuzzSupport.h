// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets and the seed maker share: the layout of each target's
// input, so that seeds written by one are read the same way by the other, and
// a private temporary folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh folder, made once per process and removed at exit, set as TMPDIR
// and XDG_STATE_HOME so that the client log and any file a target writes stay
// out of the way.
const std::string& FuzzFolder();

// Frame reader input: two bytes of plan, then the stream itself.
//   plan[0] bits 0-1: delivery (whole, byte by byte, chunks, header bytes one
//   by one then chunks); bit 2: the server's ReadFrameWith instead of the
//   client's ReadFrame; bit 3 (with bit 2): a budget too small for payloads
//   above 32 KiB. plan[1] seeds the chunk sizes.
enum class Delivery : uint8_t { Whole = 0, ByteByByte = 1, Chunks = 2, SlowHeaders = 3 };
constexpr size_t kStreamPlanSize = 2;
Bytes FrameBytes(uint8_t type, const Bytes& payload);

// Decode input: records, each a 5-byte video header and one access unit, put
// one after another with kRecordMark between them.
constexpr char kRecordMark[] = "\xA5VTRAU\x5A";
constexpr size_t kRecordMarkSize = sizeof(kRecordMark) - 1;
std::vector<Bytes> SplitRecords(const uint8_t* data, size_t size);
Bytes JoinRecords(const std::vector<Bytes>& records);
Bytes VideoPayload(bool keyframe, uint16_t width, uint16_t height, const Bytes& accessUnit);

// Lab handshake input: one byte whose bit 0 picks the end under test, then
// what its peer sends.
enum class LabEnd : uint8_t { Server = 0, Client = 1 };

// RTP receiver input: records (SplitRecords), each a channel byte, a byte
// of milliseconds that pass before it, then one datagram.
enum class RtpChannel : uint8_t {
    Media = 0,
    ColumnFec = 1,
    RowFec = 2,
    Retransmission = 3,
    Nack = 4,  // to the sender's history of the media so far
};
constexpr size_t kRtpRecordHead = 2;

// Hub input: a list of operations, one opcode byte each, then its operands.
enum class HubOp : uint8_t {
    Join = 0,     // -
    Leave = 1,    // session
    Control = 2,  // session, type, payload length (bytes follow)
    Video = 3,    // session, flags, size class
    Drain = 4,    // session: its sender writes out everything queued
    Advance = 5,  // milliseconds / 4
    Teacher = 6,  // session: logs in as the teacher (where a login is offered)
    Count = 7,
};
// Payload size of a video size class: 0-199 as it is, above that in steps of
// 256 KiB, so both queue limits and the cache limit are within reach.
size_t VideoSizeOfClass(uint8_t sizeClass);
