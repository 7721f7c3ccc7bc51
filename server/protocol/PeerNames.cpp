// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/PeerNames.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at text[i] and its code point,
// or 0 when none starts there (overlong forms and surrogates included).
size_t ValidSequence(std::string_view text, size_t i, uint32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
    const uint8_t lead = byte(0);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(k) & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Characters that would move the cursor, ring, or reorder the text around
// the name on a console or a screen.
bool Unprintable(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

bool IsSpace(char c) {
    return c == ' ';
}

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

void PutNameField(std::vector<uint8_t>& out, const std::string& text) {
    const std::string clean = CleanPeerName(text);
    out.push_back(static_cast<uint8_t>(clean.size()));
    out.insert(out.end(), clean.begin(), clean.end());
}

// Reads one length-prefixed field at at; false past the end or over the limit.
bool TakeNameField(const uint8_t* data, size_t size, size_t& at, std::string& field) {
    if (at >= size)
        return false;
    const size_t length = data[at++];
    if (length > kMaxPeerNameBytes || size - at < length)
        return false;
    field = CleanPeerName(std::string_view(reinterpret_cast<const char*>(data + at), length));
    at += length;
    return true;
}

std::string CleanPeerName(std::string_view raw) {
    // The input is bounded first, so a huge name costs no more than a short one.
    raw = raw.substr(0, 4 * kMaxPeerNameBytes);
    std::string text;
    for (size_t i = 0; i < raw.size();) {
        uint32_t code = 0;
        const size_t length = ValidSequence(raw, i, code);
        if (length == 0 || Unprintable(code)) {
            text += kReplacement;
            i += length == 0 ? 1 : length;
        } else {
            text.append(raw.substr(i, length));
            i += length;
        }
    }
    std::string_view kept = TrimSpaces(text);
    if (kept.size() > kMaxPeerNameBytes) {
        size_t cut = kMaxPeerNameBytes;
        while (cut > 0 && (static_cast<uint8_t>(kept[cut]) & 0xC0) == 0x80)
            --cut;
        kept = TrimSpaces(kept.substr(0, cut));
    }
    return std::string(kept);
}

std::vector<uint8_t> PackClientHello(const PeerNames& names) {
    std::vector<uint8_t> out{kPeerNamesVersion};
    PutNameField(out, names.machine);
    PutNameField(out, names.user);
    return out;
}

// A later version may add fields behind these; a reader takes what it knows.
bool UnpackClientHello(const uint8_t* data, size_t size, PeerNames& names) {
    size_t at = 1;
    PeerNames read;
    if (size < 1 || data[0] < kPeerNamesVersion || !TakeNameField(data, size, at, read.machine) ||
        !TakeNameField(data, size, at, read.user))
        return false;
    names = std::move(read);
    return true;
}

std::vector<uint8_t> PackPresenterInfo(const PresenterNames& presenter) {
    std::vector<uint8_t> out = PackClientHello(presenter.names);
    PutNameField(out, presenter.address);
    return out;
}

bool UnpackPresenterInfo(const uint8_t* data, size_t size, PresenterNames& presenter,
                         bool& present) {
    if (size == 0) {
        presenter = {};
        present = false;
        return true;
    }
    PresenterNames read;
    size_t at = 1;
    if (data[0] < kPeerNamesVersion || !TakeNameField(data, size, at, read.names.machine) ||
        !TakeNameField(data, size, at, read.names.user) ||
        !TakeNameField(data, size, at, read.address))
        return false;
    presenter = std::move(read);
    present = true;
    return true;
}

std::string PeerLabel(const PeerNames& names, const std::string& fallback) {
    if (!names.user.empty() && !names.machine.empty())
        return names.user + " (" + names.machine + ")";
    if (!names.user.empty())
        return names.user;
    if (!names.machine.empty())
        return names.machine;
    return fallback;
}
