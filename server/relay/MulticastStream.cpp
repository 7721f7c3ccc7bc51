// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/MulticastStream.h"

#include <random>

#include "net/Multicast.h"
#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"
#include "rtp/Nack.h"

namespace {

// Sends a share's video to a multicast group and answers requests for lost packets.
// ParseMulticastTarget and StartMulticast supply the address and the socket, and
// BeginMulticastShare resets what belongs to one share. SendToGroup then packetizes each unit and
// passes media and FEC through SendDatagramToGroup, which seals them in a locked lab. The history
// is given the plain packets, and AnswerViewerNack draws on it.
uint32_t NewSsrc() {
    std::random_device device;
    return static_cast<uint32_t>(device()) | 1u;  // never 0: each share its own
}

// Which of the cipher's flows a port's packets use; the size packet is RTCP.
constexpr int kControlFlow = -1;

void SendBytes(MulticastStream& stream, const std::vector<uint8_t>& datagram, uint16_t port) {
    long sent =
        SendDatagram(stream.fd, datagram.data(), datagram.size(), IPv4Address(stream.group, port));
    if (sent < 0) {
        std::string why = LastSocketError();
        // An error that repeats is logged once; a successful send clears the text, so the same
        // error is logged again if it returns.
        if (why != stream.lastFailure) {
            stream.lastFailure = why;
            ConsoleLog("[멀티캐스트] 보내기 실패 / multicast send failed: " + why + "\n");
        }
        return;
    }
    stream.lastFailure.clear();
    ++stream.datagramsSent;
    stream.bytesSent += datagram.size();
}

void SendDatagramToGroup(MulticastStream& stream, const std::vector<uint8_t>& plain, uint16_t port,
                         int flow) {
    std::vector<uint8_t> sealed;
    const std::vector<uint8_t>* datagram = &plain;
    if (stream.locked) {
        // Sealing changes the bytes in place, so it works on a copy: SendToGroup still needs the
        // plain packet for the history and the FEC.
        sealed = plain;
        bool ok =
            stream.cipher && (flow == kControlFlow ? SealGroupControl(*stream.cipher, sealed)
                                                   : SealGroupPacket(*stream.cipher, flow, sealed));
        if (!ok)
            return;  // never in the clear
        datagram = &sealed;
    }
    SendBytes(stream, *datagram, port);
    // Flow 0 is the media. The bytes are kept as sent, already sealed in a locked lab, and even
    // when the send failed, so the repeat gives them a second chance.
    if (flow == 0) {
        stream.lastMedia = *datagram;
        stream.lastMediaRepeated = false;
    }
}

}  // namespace

// On success group is in host order. On failure group is untouched, but port may already have been
// written.
bool ParseMulticastTarget(const std::string& text, uint32_t& group, uint16_t& port,
                          std::string& why) {
    std::string address = text;
    port = kMulticastPort;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        address = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        char* end = nullptr;
        unsigned long value = std::strtoul(digits.c_str(), &end, 10);
        // The highest port is 65531 because the row FEC goes to port + 4, which is then 65535. The
        // empty check is needed because strtoul stops at the terminator there too, as it does
        // after a good number.
        if (digits.empty() || *end != '\0' || value == 0 || value > 65531) {
            why = "--multicast: 포트가 잘못됨 / bad port (1-65531)";
            return false;
        }
        port = static_cast<uint16_t>(value);
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 ||
        !IsScopedGroup(ntohl(parsed.s_addr))) {
        why = "--multicast: 239.0.0.0/8 의 그룹이 아님 / not a group in 239.0.0.0/8";
        return false;
    }
    group = ntohl(parsed.s_addr);
    return true;
}

bool StartMulticast(MulticastStream& stream, uint32_t group, uint16_t port, std::string& why) {
    stream.fd = OpenGroupSender(0, true);
    if (stream.fd < 0) {
        why = LastSocketError();
        return false;
    }
    stream.group = group;
    stream.port = port;
    // Set only once the socket is open, so after a failure the stream stays disabled.
    stream.enabled = true;
    return true;
}

void BeginMulticastShare(MulticastStream& stream, int64_t nowNs) {
    stream.rtp = RtpSenderState{};
    stream.rtp.ssrc = NewSsrc();
    // Bits 8 to 23 of the SSRC give the start: 0x12345679 starts at 0x3456.
    stream.rtp.nextSequence = static_cast<uint16_t>(stream.rtp.ssrc >> 8);
    stream.fec = FecEncoder{};
    stream.fec.ssrc = stream.rtp.ssrc;
    StartFecEncoder(stream.fec, kFecColumns, kFecRows);
    stream.history = SendHistory{};
    stream.history.bytesPerSecond = kRoomRetransmitBytesPerSecond;
    stream.history.burstBytes = kRoomRetransmitBurstBytes;
    StartSendHistory(stream.history);
    // XOR with a nonzero constant can never give the media SSRC back, so the two streams stay
    // distinct.
    stream.history.rtxSsrc = stream.rtp.ssrc ^ 0x5A5A5A5Au;
    stream.shareStartNs = nowNs;
    // Zero means no picture yet: SendSignOfLife sends no size packet until SendToGroup has seen
    // one.
    stream.width = stream.height = 0;
    // Otherwise the next sign of life could repeat a packet of the previous share.
    stream.lastMedia.clear();
    if (stream.locked) {
        // A new key for every share: whoever held the last one (a machine
        // that has left) cannot read this one.
        stream.cipher.reset();
        // On failure the cipher stays null, which makes MulticastUsable false for this share;
        // enabled stays true, so the next share tries again.
        if (!NewGroupKey(stream.key) || !(stream.cipher = OpenGroupCipher(stream.key, true))) {
            stream.key.clear();
            ConsoleLog("[멀티캐스트] 그룹 키 없음, TCP 로만 / no group key: TCP only\n");
        }
    }
}

bool MulticastUsable(const MulticastStream& stream) {
    return stream.enabled && (!stream.locked || stream.cipher != nullptr);
}

MulticastOffer CurrentOffer(const MulticastStream& stream) {
    MulticastOffer offer;
    offer.group = stream.group;
    offer.port = stream.port;
    offer.ssrc = stream.rtp.ssrc;
    offer.fecColumns = static_cast<uint8_t>(stream.fec.columns);
    offer.fecRows = static_cast<uint8_t>(stream.fec.rows);
    offer.key = stream.key;
    // Read when the offer is made, so a viewer that joins during a share is told the current
    // position, not the share's first number.
    offer.nextSequence = stream.rtp.nextSequence;
    return offer;
}

void SendSignOfLife(MulticastStream& stream) {
    // The stream's last packet once more when nothing followed it: were it
    // lost, no later packet would show the gap, and a still picture's last
    // change would wait for the next one. A receiver drops the copy it has.
    if (MulticastUsable(stream) && !stream.lastMediaRepeated && !stream.lastMedia.empty()) {
        // Goes straight to SendBytes: SendDatagramToGroup would seal the bytes a second time and
        // reset lastMediaRepeated, so the repeat would never end.
        SendBytes(stream, stream.lastMedia, stream.port);
        stream.lastMediaRepeated = true;
    }
    if (MulticastUsable(stream) && stream.width != 0)
        SendDatagramToGroup(stream, BuildSizePacket(stream.rtp.ssrc, stream.width, stream.height),
                            stream.port, kControlFlow);
}

void SendToGroup(MulticastStream& stream, const uint8_t* payload, size_t size, int64_t nowNs) {
    // A payload that is only the video header holds no picture and is dropped.
    if (!MulticastUsable(stream) || size <= kVideoHeaderSize)
        return;
    VideoHeader header = UnpackVideoHeader(payload);
    bool keyframe = (header.flags & 1) != 0;
    if (keyframe || header.width != stream.width || header.height != stream.height) {
        stream.width = header.width;
        stream.height = header.height;
        SendSignOfLife(stream);  // the size goes before the pictures it applies to
    }
    // RTP video time runs at 90 kHz: 40 ms is 40,000,000 ns, then 40,000 µs, then 3,600 ticks. The
    // cast wraps after about 13 hours, as RTP timestamps do.
    auto ticks = static_cast<uint32_t>((nowNs - stream.shareStartNs) / 1000 * 9 / 100);
    std::vector<std::vector<uint8_t>> packets, rows, columns;
    PacketizeAccessUnit(payload + kVideoHeaderSize, size - kVideoHeaderSize, ticks, stream.rtp,
                        packets);
    for (const auto& packet : packets) {
        SendDatagramToGroup(stream, packet, stream.port, 0);
        RememberSent(stream.history, packet.data(), packet.size());
        RtpView view;
        if (ParseRtp(packet.data(), packet.size(), view))
            AddToFec(stream.fec, view, rows, columns);
        for (const auto& fec : columns)
            SendDatagramToGroup(stream, fec,
                                static_cast<uint16_t>(stream.port + kColumnFecPortOffset), 1);
        for (const auto& fec : rows)
            SendDatagramToGroup(stream, fec, static_cast<uint16_t>(stream.port + kRowFecPortOffset),
                                2);
        // Emptied after each packet so that no FEC packet is sent twice.
        rows.clear();
        columns.clear();
    }
}

std::vector<std::vector<uint8_t>> AnswerViewerNack(MulticastStream& stream,
                                                   RetransmitBudget& budget, const uint8_t* payload,
                                                   size_t size, int64_t nowNs) {
    std::vector<std::vector<uint8_t>> out;
    const uint8_t* packet = nullptr;
    size_t length = 0;
    NackRequest request;
    // The SSRC check turns away a NACK that belongs to an earlier share, whose packets the history
    // no longer has.
    if (!stream.enabled || !UnpackVersioned(payload, size, packet, length) ||
        !ParseNacks(packet, length, request) || request.mediaSsrc != stream.rtp.ssrc)
        return out;
    // The viewer's own bucket stands in for the history's during the
    // answer: each viewer is limited on its own.
    if (!budget.started) {
        budget = RetransmitBudget{};
        budget.budgetTime = nowNs;
        budget.started = true;
    }
    // The room's bucket is set aside here and must be put back before TakeRetransmitBudget below,
    // which charges the room. The hub mutex keeps others from seeing the swap.
    int64_t shared = stream.history.budget, sharedTime = stream.history.budgetTime;
    bool sharedStarted = stream.history.started;
    stream.history.budget = budget.budget;
    stream.history.budgetTime = budget.budgetTime;
    stream.history.started = true;
    AnswerNack(stream.history, request, nowNs, out);
    budget.budget = stream.history.budget;
    budget.budgetTime = stream.history.budgetTime;
    stream.history.budget = shared;
    stream.history.budgetTime = sharedTime;
    stream.history.started = sharedStarted;
    // And within the room's: what it cannot take goes unanswered (the
    // viewer gives the packet up and asks for a keyframe).
    size_t kept = 0;
    // Stops at the first packet the room cannot take: if the third of five does not fit, the first
    // two are sent. The viewer's budget was saved before this cut, so it gets nothing back for the
    // rest.
    while (kept < out.size() && TakeRetransmitBudget(stream.history, out[kept].size(), nowNs))
        ++kept;
    out.resize(kept);
    return out;
}
