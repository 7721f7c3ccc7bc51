// SPDX-License-Identifier: GPL-3.0-or-later
// Wire format shared by Server and Client: the 9-byte frame header, the
// message types, the 5-byte video header, ports, limits and discovery texts.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kFrameMagic = 0x56545232;      // "VTR2" as a multi-character constant
constexpr uint32_t kMaxPayloadBytes = 0x1400000;  // 20 MiB; exactly this much is still valid
constexpr size_t kFrameHeaderSize = 9;
constexpr size_t kVideoHeaderSize = 5;

constexpr uint16_t kTcpPort = 9520;
constexpr uint16_t kDiscoveryPort = 9521;
constexpr uint16_t kHttpViewerPort = 9522;   // browser viewers: the page and its WebSocket
constexpr uint16_t kHttpsViewerPort = 9523;  // the same over TLS
constexpr char kDiscoveryProbe[] = "DISCOVER_VANTREL_V2";  // 19 bytes on the wire, no NUL
constexpr char kDiscoveryAnswer[] = "VANTREL_SERVER_V2";   // 17 bytes on the wire, no NUL
constexpr size_t kDiscoveryProbeSize = sizeof(kDiscoveryProbe) - 1;
constexpr size_t kDiscoveryAnswerSize = sizeof(kDiscoveryAnswer) - 1;
constexpr size_t kDiscoveryMaxDatagram = 127;

enum class MessageType : uint8_t {
    ShareRequest = 1,
    ShareStop = 2,
    ShareGranted = 3,
    ShareDenied = 4,
    ShareIdle = 5,
    ShareActive = 6,
    VideoData = 7,
    KeyframeRequest = 9,
    // Added later; a peer that does not know a type reads its payload and
    // skips it, so older servers and clients simply pass these by.
    ClientHello = 10,    // client: who it is (machine, user), right after connecting
    PresenterInfo = 11,  // server: who presents now (empty when nobody does)
    ViewCode = 12,       // server, to the presenter of a locked lab: the browsers' code
    ViewCodeRenew = 13,  // client: the presenter asks for a new browser code
    // The teacher's messages (TeacherMessages.h has their payloads).
    TeacherLogin = 14,    // client: a teacher's password, on a locked connection only
    TeacherState = 15,    // server: whether a login is offered, its answer, the policy
    TeacherCommand = 16,  // client, a logged-in teacher: stop, invite, allow, deny, full screen
    ClassRoster = 17,     // server, to teachers: the connected machines
    ShareNotice = 18,     // server: why a share request waits, was refused or ended
    ViewerRule = 19,      // server, to every client: forced full screen on or off
    // 20-23: the multicast stream's.
};

// ClientHello and PresenterInfo payloads (PeerNames.h packs and reads them):
//   u8 version (1; a reader takes a later version and skips the bytes
//   behind the fields it knows), then length-prefixed UTF-8 fields, each
//   u8 length (at most 64) followed by that many bytes:
//   ClientHello:   machine name, user name
//   PresenterInfo: machine name, user name, the presenter's IPv4 address as
//                  the server saw it (dotted); an empty payload: nobody presents.
// Names are cleaned by writer and reader alike: invalid UTF-8, control and
// bidirectional-override characters become U+FFFD, outer spaces are trimmed,
// at most 64 bytes are kept. A field may be empty (the name is unknown). A
// payload that breaks the layout is ignored like an unknown message.
// The server reads only the first ClientHello of a connection.

struct FrameHeader {
    uint32_t magic = kFrameMagic;
    uint8_t type = 0;
    uint32_t length = 0;
};

struct VideoHeader {
    uint8_t flags = 0;  // bit 0: keyframe
    uint16_t width = 0;
    uint16_t height = 0;
};

// Little-endian packing, no padding.
void PackFrameHeader(const FrameHeader& header, uint8_t out[kFrameHeaderSize]);
FrameHeader UnpackFrameHeader(const uint8_t in[kFrameHeaderSize]);
void PackVideoHeader(const VideoHeader& header, uint8_t out[kVideoHeaderSize]);
VideoHeader UnpackVideoHeader(const uint8_t in[kVideoHeaderSize]);
