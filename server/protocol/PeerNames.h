// SPDX-License-Identifier: GPL-3.0-or-later
// Who is at the other end: the payloads of ClientHello and PresenterInfo
// (layouts in Protocol.h), and the names' one cleaning rule, which both
// the writer and every reader apply, so a name that reaches a screen or a
// console line is short, valid UTF-8 and free of control characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t kPeerNamesVersion = 1;
constexpr size_t kMaxPeerNameBytes = 64;

struct PeerNames {
    std::string machine;  // UTF-8, cleaned
    std::string user;     // UTF-8, cleaned
};

struct PresenterNames {
    PeerNames names;
    std::string address;  // dotted IPv4 address the server saw
};

// Invalid UTF-8, control characters (C0, DEL, C1) and the bidirectional
// overrides become U+FFFD; surrounding white space goes; the rest is cut at
// a character boundary to at most kMaxPeerNameBytes bytes.
std::string CleanPeerName(std::string_view raw);

// One name as the layouts carry it: u8 length, then the cleaned UTF-8.
void PutNameField(std::vector<uint8_t>& out, const std::string& text);
// Reads one such field at at (cleaned); false past the end or over 64 bytes.
bool TakeNameField(const uint8_t* data, size_t size, size_t& at, std::string& field);

std::vector<uint8_t> PackClientHello(const PeerNames& names);
// False for a payload that breaks the layout; the fields come back cleaned.
bool UnpackClientHello(const uint8_t* data, size_t size, PeerNames& names);

// Nobody presents: an empty payload.
std::vector<uint8_t> PackPresenterInfo(const PresenterNames& presenter);
// present is false for an empty payload; false for a broken one.
bool UnpackPresenterInfo(const uint8_t* data, size_t size, PresenterNames& presenter,
                         bool& present);

// How a person is named on screen and on the console: "user (machine)",
// only the one that is known, else fallback (the address).
std::string PeerLabel(const PeerNames& names, const std::string& fallback);
