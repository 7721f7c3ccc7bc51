// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/TeacherMessages.h"

namespace {

// Reads a payload front to back; any read past the end marks it broken.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool ok = true;

    uint8_t U8() {
        if (at + 1 > size) {
            ok = false;
            return 0;
        }
        return data[at++];
    }
    uint16_t U16() {
        uint16_t low = U8();
        return static_cast<uint16_t>(low | (U8() << 8));
    }
    uint32_t U32() {
        uint32_t low = U16();
        return low | (static_cast<uint32_t>(U16()) << 16);
    }
    std::string Text() {
        const size_t length = U8();
        if (!ok || at + length > size) {
            ok = false;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(data + at), length);
        at += length;
        return text;
    }
    bool Version() { return U8() == kTeacherMessagesVersion && ok; }
};

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, static_cast<uint16_t>(v));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    const size_t length = text.size() < 255 ? text.size() : 255;
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(length));
}

}  // namespace

bool PackTeacherLogin(const std::string& password, std::vector<uint8_t>& payload) {
    payload.clear();
    if (password.empty() || password.size() > kMaxTeacherLoginBytes)
        return false;
    payload.reserve(1 + password.size());
    payload.push_back(kTeacherMessagesVersion);
    payload.insert(payload.end(), password.begin(), password.end());
    return true;
}

bool UnpackTeacherLogin(const uint8_t* data, size_t size, std::string& password) {
    if (size < 2 || size > 1 + kMaxTeacherLoginBytes || data[0] != kTeacherMessagesVersion)
        return false;
    password.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    return true;
}

std::vector<uint8_t> PackTeacherState(const TeacherStateMessage& m) {
    return {kTeacherMessagesVersion, static_cast<uint8_t>(m.state), static_cast<uint8_t>(m.policy),
            static_cast<uint8_t>(m.forced ? 1 : 0)};
}

bool UnpackTeacherState(const uint8_t* data, size_t size, TeacherStateMessage& m) {
    Reader r{data, size};
    if (!r.Version())
        return false;
    const uint8_t state = r.U8(), policy = r.U8(), forced = r.U8();
    if (!r.ok || state > 4 || policy > 2 || forced > 1)
        return false;
    m = {static_cast<TeacherLoginState>(state), static_cast<PresentingPolicy>(policy), forced == 1};
    return true;
}

std::vector<uint8_t> PackTeacherCommand(const TeacherCommandMessage& m) {
    std::vector<uint8_t> out{kTeacherMessagesVersion, static_cast<uint8_t>(m.command)};
    PutU32(out, m.sessionId);
    return out;
}

bool UnpackTeacherCommand(const uint8_t* data, size_t size, TeacherCommandMessage& m) {
    Reader r{data, size};
    if (!r.Version())
        return false;
    const uint8_t command = r.U8();
    const uint32_t id = r.U32();
    if (!r.ok || command < 1 || command > 6)
        return false;
    m = {static_cast<TeacherCommandKind>(command), id};
    return true;
}

std::vector<uint8_t> PackClassRoster(const std::vector<RosterEntry>& entries) {
    std::vector<uint8_t> out{kTeacherMessagesVersion};
    const size_t count = entries.size() < 0xFFFF ? entries.size() : 0xFFFF;
    PutU16(out, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const RosterEntry& e = entries[i];
        PutU32(out, e.sessionId);
        out.push_back(e.flags);
        PutText(out, e.user);
        PutText(out, e.machine);
        PutText(out, e.address);
    }
    return out;
}

bool UnpackClassRoster(const uint8_t* data, size_t size, std::vector<RosterEntry>& entries) {
    Reader r{data, size};
    if (!r.Version())
        return false;
    const uint16_t count = r.U16();
    std::vector<RosterEntry> read;
    for (uint16_t i = 0; i < count && r.ok; ++i) {
        RosterEntry e;
        e.sessionId = r.U32();
        e.flags = r.U8();
        e.user = r.Text();
        e.machine = r.Text();
        e.address = r.Text();
        read.push_back(std::move(e));
    }
    if (!r.ok)
        return false;
    entries = std::move(read);
    return true;
}

std::vector<uint8_t> PackShareNotice(ShareNoticeReason reason) {
    return {kTeacherMessagesVersion, static_cast<uint8_t>(reason)};
}

bool UnpackShareNotice(const uint8_t* data, size_t size, ShareNoticeReason& reason) {
    Reader r{data, size};
    if (!r.Version())
        return false;
    const uint8_t value = r.U8();
    if (!r.ok || value < 1 || value > 7)
        return false;
    reason = static_cast<ShareNoticeReason>(value);
    return true;
}

std::vector<uint8_t> PackViewerRule(bool forcedFullScreen) {
    return {kTeacherMessagesVersion, static_cast<uint8_t>(forcedFullScreen ? 1 : 0)};
}

bool UnpackViewerRule(const uint8_t* data, size_t size, bool& forcedFullScreen) {
    Reader r{data, size};
    if (!r.Version())
        return false;
    const uint8_t flags = r.U8();
    if (!r.ok)
        return false;
    forcedFullScreen = (flags & 1) != 0;
    return true;
}
