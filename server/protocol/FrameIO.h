// Blocking socket I/O for the stream protocol, used by both programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Protocol.h"

// Hands all bytes to the socket, continuing after partial sends. A dead peer
// never raises SIGPIPE. False when a send returns 0 or fails (EINTR is
// retried).
bool SendAll(int fd, const void* data, size_t length);

// Receives exactly length bytes. False when the peer closed or a receive
// failed (EINTR is retried).
bool RecvAll(int fd, void* data, size_t length);

// Writes one message: header, then the payload when length is not 0 and a
// payload is given.
bool WriteFrame(int fd, uint8_t type, const void* payload, uint32_t length);

// Reads one header and checks it. False ends the connection: peer closed,
// receive error, bad magic, or a length above kMaxPayloadBytes. The caller
// then receives exactly header.length payload bytes.
bool ReadFrameHeader(int fd, FrameHeader& header);

// Reads one message. False ends the connection: peer closed, receive error,
// bad magic, or a length above kMaxPayloadBytes (no payload byte is read then).
bool ReadFrame(int fd, uint8_t& type, std::vector<uint8_t>& payload);
