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
    // The teacher's messages (TeacherMessages.h packs and reads them):
    TeacherLogin = 14,    // client: a password, only over a locked lab's channel
    TeacherState = 15,    // server: whether a login is offered, its outcome, the rules
    TeacherCommand = 16,  // client, a logged-in teacher: stop, invite, answer, full screen
    ClassRoster = 17,     // server, to logged-in teachers: every session
    ShareNotice = 18,     // server: why a ShareRequest waits or was refused, or a share ended
    ViewerRule = 19,      // server: what the viewers must do (forced full screen)
    // 20-23: the room's multicast stream (layouts below, MulticastMessages.h).
    MulticastOffer = 20,  // server: the group, port and SSRC of this share's stream
    MulticastState = 21,  // client: whether it now takes the video from the group
    Nack = 22,            // client: the stream's packets it lost (RFC 4585)
    Retransmission = 23,  // server: one lost packet again (RFC 4588)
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
//
// Multicast payloads, multi-byte fields big-endian (network order), each
// starting with u8 version (1; a reader takes a later version and skips the
// bytes behind the fields it knows):
//   MulticastOffer:  version, u32 group IPv4, u16 media port (column FEC on
//                    port + 2, row FEC on port + 4, SMPTE 2022-1), u32 SSRC,
//                    u8 FEC columns L, u8 FEC rows D (0: no column FEC),
//                    u8 key length (0 in an open lab), the key bytes: in
//                    a locked lab three SRTP AES-128-GCM master keys and
//                    salts (16 + 12 bytes each) for the media, column and
//                    row FEC packets; the size packet goes as SRTCP under
//                    the media key. Sent inside the TLS channel only.
//                    Then u16 the sequence number of the next media packet
//                    the server sends (an access unit starts there).
//                    Sent at every share's start and to a viewer joining
//                    one; the SSRC changes with every share.
//   MulticastState:  version, u8 receiving (1: the video now comes from the
//                    group, send no VideoData; 0: send it over TCP again),
//                    u8 why (MulticastWhy).
//   Nack:            version, one RTCP generic NACK packet (RFC 4585 6.2.1).
//   Retransmission:  version, one RTP packet with the RFC 4588 payload.
// The group also carries, on the media port, an RTCP APP packet "VTSZ"
// (RFC 5761 multiplexing; PT 204) every 250 ms of a share and before every
// keyframe: u16 width, u16 height of the pictures; it is the stream's sign
// of life while the picture stands still.

// The teacher's payloads, little-endian, each starting with a version byte
// (1). A reader takes a later version of a fixed layout and skips the bytes
// behind what it knows; TeacherLogin must be version 1 (its password runs to
// the end). A payload that breaks its layout is ignored.
//   TeacherLogin:   u8 1, password UTF-8 (1..256 bytes, the rest of the payload)
//   TeacherState:   u8 1, u8 state (TeacherStateCode), u8 policy
//                   (SharePolicy), u8 forced (1 while every viewer is held
//                   in full screen)
//   TeacherCommand: u8 1, u8 command (TeacherCommandCode), u32 session id
//                   (0 where the command names no session)
//   ClassRoster:    u8 1, u16 count, then per session: u32 id, u8 flags
//                   (RosterFlag bits), and three u8-length-prefixed UTF-8
//                   fields: user, machine, address (each at most 64 bytes)
//   ShareNotice:    u8 1, u8 reason (ShareNoticeReason)
//   ViewerRule:     u8 1, u8 flags (bit 0: forced full screen)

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
