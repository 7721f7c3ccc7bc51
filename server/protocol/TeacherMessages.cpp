// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/TeacherMessages.h"

#include <algorithm>

#include "protocol/PeerNames.h"

namespace {

// A fixed layout of size bytes, version byte included; later versions may
// add bytes behind it.
bool FixedLayout(const uint8_t* data, size_t size, size_t layout) {
    // The size test comes first, so data[0] is not read from an empty payload. Version 0 fails,
    // version 2 passes.
    return size >= layout && data[0] >= kTeacherMessagesVersion;
}

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetU32(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

}  // namespace

std::vector<uint8_t> PackTeacherLogin(const std::string& password) {
    // Fills the whole buffer with the version byte, then overwrites all but the first with the
    // password: "ab" becomes 01 61 62. The length is not checked here; the reader refuses an empty
    // password or one over 256 bytes.
    std::vector<uint8_t> out(1 + password.size(), kTeacherMessagesVersion);
    std::copy(password.begin(), password.end(), out.begin() + 1);
    return out;
}

bool UnpackTeacherLogin(const uint8_t* data, size_t size, std::string& password) {
    // size < 2 must be tested first, because size - 1 would wrap for an empty payload. The version
    // has to match exactly: the password has no length field, so bytes added behind it would be
    // taken as part of it.
    if (size < 2 || size - 1 > kMaxTeacherLoginBytes || data[0] != kTeacherMessagesVersion)
        return false;
    password.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    return true;
}

std::vector<uint8_t> PackTeacherState(const TeacherStateInfo& info) {
    return {kTeacherMessagesVersion, info.state, info.policy, uint8_t(info.forced ? 1 : 0)};
}

bool UnpackTeacherState(const uint8_t* data, size_t size, TeacherStateInfo& info) {
    if (!FixedLayout(data, size, 4))
        return false;
    // The state and policy codes are handed on unchecked; any nonzero last byte counts as forced.
    info = TeacherStateInfo{data[1], data[2], data[3] != 0};
    return true;
}

std::vector<uint8_t> PackTeacherCommand(const TeacherCommandInfo& info) {
    std::vector<uint8_t> out{kTeacherMessagesVersion, info.command};
    PutU32(out, info.session);
    return out;
}

bool UnpackTeacherCommand(const uint8_t* data, size_t size, TeacherCommandInfo& info) {
    if (!FixedLayout(data, size, 6))
        return false;
    info = TeacherCommandInfo{data[1], GetU32(data + 2)};
    return true;
}

std::vector<uint8_t> PackClassRoster(const std::vector<RosterEntry>& roster) {
    // The count travels as a u16. Without the cap 65536 entries would be announced as 0; with it
    // the entries past 65535 are left out.
    const size_t count = roster.size() < 0xFFFF ? roster.size() : 0xFFFF;
    std::vector<uint8_t> out{kTeacherMessagesVersion};
    PutU16(out, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        PutU32(out, roster[i].id);
        out.push_back(roster[i].flags);
        PutNameField(out, roster[i].user);
        PutNameField(out, roster[i].machine);
        PutNameField(out, roster[i].address);
    }
    return out;
}

// A later version may add bytes behind the last entry; entries keep their layout.
bool UnpackClassRoster(const uint8_t* data, size_t size, std::vector<RosterEntry>& roster) {
    if (!FixedLayout(data, size, 3))
        return false;
    const size_t count = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
    // Entries gather in a local list, so the caller's roster keeps its old content when a later
    // entry turns out to be broken.
    std::vector<RosterEntry> read;
    size_t at = 3;
    for (size_t i = 0; i < count; ++i) {
        RosterEntry entry;
        // An entry starts with 5 fixed bytes, id and flags. Testing them for each entry ends the
        // loop early when the count promises more than the payload holds, and no memory is set
        // aside on the count's word.
        if (size - at < 5)
            return false;
        entry.id = GetU32(data + at);
        entry.flags = data[at + 4];
        at += 5;
        // Each call moves at past the field it read, so the order must stay that of
        // PackClassRoster: user, machine, address. ClientHello has the machine first.
        if (!TakeNameField(data, size, at, entry.user) ||
            !TakeNameField(data, size, at, entry.machine) ||
            !TakeNameField(data, size, at, entry.address))
            return false;
        read.push_back(std::move(entry));
    }
    roster = std::move(read);
    return true;
}

std::vector<uint8_t> PackShareNotice(uint8_t reason) {
    return {kTeacherMessagesVersion, reason};
}

bool UnpackShareNotice(const uint8_t* data, size_t size, uint8_t& reason) {
    if (!FixedLayout(data, size, 2))
        return false;
    reason = data[1];
    return true;
}

std::vector<uint8_t> PackViewerRule(uint8_t flags) {
    return {kTeacherMessagesVersion, flags};
}

bool UnpackViewerRule(const uint8_t* data, size_t size, uint8_t& flags) {
    if (!FixedLayout(data, size, 2))
        return false;
    // All eight bits are passed on, also those without a meaning in version 1.
    flags = data[1];
    return true;
}
